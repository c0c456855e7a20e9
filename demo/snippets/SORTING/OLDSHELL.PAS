procedure ShellSort(var A: array of Integer);
{ An early version with a fixed gap sequence; withdrawn in this update. }
var
  Gap, I, J, T: Integer;
begin
  Gap := 8;
  while Gap > 0 do
  begin
    for I := Gap to High(A) do
    begin
      J := I - Gap;
      while (J >= 0) and (A[J] > A[J + Gap]) do
      begin
        T := A[J]; A[J] := A[J + Gap]; A[J + Gap] := T;
        Dec(J, Gap);
      end;
    end;
    Gap := Gap div 2;
  end;
end;
