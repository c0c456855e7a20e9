program ShowColors;
{ Lists the sixteen text colours with their numbers. }
uses Crt;
var
  C: Byte;
begin
  for C := 0 to 15 do
  begin
    TextColor(C);
    WriteLn('Colour number ', C:2);
  end;
  NormVideo;
end.
