procedure SwapWords(var A, B: Word);
{ Exchanges two words without a third variable. }
begin
  A := A xor B;
  B := A xor B;
  A := A xor B;
end;
