procedure QuickSort(var A: array of Integer; Lo, Hi: Integer);
{ Hoare's partition around the middle element. }
var
  I, J, P, T: Integer;
begin
  I := Lo; J := Hi; P := A[(Lo + Hi) div 2];
  repeat
    while A[I] < P do Inc(I);
    while A[J] > P do Dec(J);
    if I <= J then
    begin
      T := A[I]; A[I] := A[J]; A[J] := T;
      Inc(I); Dec(J);
    end;
  until I > J;
  if Lo < J then QuickSort(A, Lo, J);
  if I < Hi then QuickSort(A, I, Hi);
end;
