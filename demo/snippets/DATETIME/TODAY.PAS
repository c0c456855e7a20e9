program Today;
{ Prints the date DOS keeps. }
uses Dos;
const
  Days: array[0..6] of string[9] =
    ('Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday');
var
  Y, M, D, W: Word;
begin
  GetDate(Y, M, D, W);
  WriteLn(Days[W], ' ', D, '.', M, '.', Y);
end.
