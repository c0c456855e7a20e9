function Factorial(N: Byte): Real;
{ N! as a real number, so that it does not overflow early. }
begin
  if N <= 1 then
    Factorial := 1
  else
    Factorial := N * Factorial(N - 1);
end;
