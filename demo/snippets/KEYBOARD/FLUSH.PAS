procedure FlushKeys;
{ Throws away every key typed ahead. }
uses Crt;
var
  C: Char;
begin
  while KeyPressed do
    C := ReadKey;
end;
