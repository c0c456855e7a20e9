function Sum8(const Buf; Len: Word): Byte;
{ The plain 8-bit sum of a block, as simple headers carry it. }
type
  TBytes = array[1..65535] of Byte;
var
  S: Byte;
  I: Word;
begin
  S := 0;
  for I := 1 to Len do
    Inc(S, TBytes(Buf)[I]);
  Sum8 := S;
end;
