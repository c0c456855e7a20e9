procedure InsertionSort(var A: array of Integer);
{ Keeps the front of the array sorted and slides each new item into place. }
var
  I, J, V: Integer;
begin
  for I := 1 to High(A) do
  begin
    V := A[I];
    J := I;
    while (J > 0) and (A[J - 1] > V) do
    begin
      A[J] := A[J - 1];
      Dec(J);
    end;
    A[J] := V;
  end;
end;
