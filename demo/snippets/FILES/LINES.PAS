function CountLines(const Name: string): LongInt;
{ Number of lines of a text file. }
var
  T: Text;
  S: string;
  N: LongInt;
begin
  Assign(T, Name);
  Reset(T);
  N := 0;
  while not Eof(T) do
  begin
    ReadLn(T, S);
    Inc(N);
  end;
  Close(T);
  CountLines := N;
end;
