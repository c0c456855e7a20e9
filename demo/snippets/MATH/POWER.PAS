function Power(Base: Real; Exponent: Integer): Real;
{ Base raised to a whole exponent, negative exponents included. }
var
  R: Real;
  I: Integer;
begin
  R := 1;
  for I := 1 to Abs(Exponent) do
    R := R * Base;
  if Exponent < 0 then
    R := 1 / R;
  Power := R;
end;
