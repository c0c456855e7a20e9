program Dice;
{ Rolls two dice until a double six comes up. }
var
  A, B, N: Integer;
begin
  Randomize;
  N := 0;
  repeat
    A := Random(6) + 1;
    B := Random(6) + 1;
    Inc(N);
    WriteLn(A, ' and ', B);
  until (A = 6) and (B = 6);
  WriteLn('Double six after ', N, ' rolls.');
end.
