function Crc16(const Buf; Len: Word): Word;
{ CRC-16 with the reflected polynomial A001h, bit by bit. }
type
  TBytes = array[1..65535] of Byte;
var
  Crc: Word;
  I, B: Word;
begin
  Crc := 0;
  for I := 1 to Len do
  begin
    Crc := Crc xor TBytes(Buf)[I];
    for B := 1 to 8 do
      if Odd(Crc) then Crc := (Crc shr 1) xor $A001 else Crc := Crc shr 1;
  end;
  Crc16 := Crc;
end;
