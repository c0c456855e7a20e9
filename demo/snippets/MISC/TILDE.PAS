program Tilde;
{ Highlights words between tilde signs, as menu texts do. }
uses Crt;
var
  S: string;
  I: Byte;
  Hi: Boolean;
begin
  S := 'Press ~F1~ for help';
  Hi := False;
  for I := 1 to Length(S) do
    if S[I] = '~' then
    begin
      Hi := not Hi;
      if Hi then TextColor(Yellow) else TextColor(LightGray);
    end
    else
      Write(S[I]);
  WriteLn;
end.
