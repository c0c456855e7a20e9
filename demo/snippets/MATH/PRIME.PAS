function IsPrime(N: LongInt): Boolean;
{ Trial division up to the square root. }
var
  D: LongInt;
begin
  IsPrime := False;
  if N < 2 then Exit;
  D := 2;
  while D * D <= N do
  begin
    if N mod D = 0 then Exit;
    Inc(D);
  end;
  IsPrime := True;
end;
