program Guess;
{ Guess a number from 1 to 100 in as few tries as you can. }
var
  Secret, Try, Count: Integer;
begin
  Randomize;
  Secret := Random(100) + 1;
  Count := 0;
  repeat
    Write('Your guess: ');
    ReadLn(Try);
    Inc(Count);
    if Try < Secret then WriteLn('Higher.')
    else if Try > Secret then WriteLn('Lower.');
  until Try = Secret;
  WriteLn('Found in ', Count, ' tries.');
end.
