procedure BubbleSort(var A: array of Integer);
{ The simplest sort there is; fine for a few dozen items. }
var
  I, J, T: Integer;
begin
  for I := High(A) downto 1 do
    for J := 0 to I - 1 do
      if A[J] > A[J + 1] then
      begin
        T := A[J]; A[J] := A[J + 1]; A[J + 1] := T;
      end;
end;
