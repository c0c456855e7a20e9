program ShowPath;
{ Prints every directory of the PATH variable on a line of its own. }
uses Dos;
var
  P: string;
  I: Byte;
begin
  P := GetEnv('PATH');
  for I := 1 to Length(P) do
    if P[I] = ';' then WriteLn else Write(P[I]);
  WriteLn;
end.
