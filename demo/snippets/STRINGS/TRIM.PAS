function TrimStr(S: string): string;
{ Removes leading and trailing blanks. }
begin
  while (Length(S) > 0) and (S[1] = ' ') do
    Delete(S, 1, 1);
  while (Length(S) > 0) and (S[Length(S)] = ' ') do
    Dec(S[0]);
  TrimStr := S;
end;
