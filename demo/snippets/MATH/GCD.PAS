function Gcd(A, B: LongInt): LongInt;
{ Greatest common divisor by Euclid's method. }
var
  T: LongInt;
begin
  while B <> 0 do
  begin
    T := A mod B;
    A := B;
    B := T;
  end;
  Gcd := A;
end;
