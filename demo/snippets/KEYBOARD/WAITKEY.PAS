function WaitKey: Char;
{ Waits for a key and empties the buffer of what follows an extended key. }
uses Crt;
var
  C: Char;
begin
  C := ReadKey;
  if C = #0 then
    C := Chr(Ord(ReadKey) + 128);
  WaitKey := C;
end;
