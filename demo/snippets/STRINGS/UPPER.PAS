function UpperStr(S: string): string;
{ Upper-cases a string letter by letter. }
var
  I: Byte;
begin
  for I := 1 to Length(S) do
    S[I] := UpCase(S[I]);
  UpperStr := S;
end;
