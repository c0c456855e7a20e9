function Reverse(const S: string): string;
{ The characters of a string in reverse order. }
var
  I: Byte;
  R: string;
begin
  R := '';
  for I := Length(S) downto 1 do
    R := R + S[I];
  Reverse := R;
end;
