function SizeOfFile(const Name: string): LongInt;
{ Size of a file in bytes, or -1 when it cannot be opened. }
var
  F: file of Byte;
begin
  Assign(F, Name);
  {$I-} Reset(F); {$I+}
  if IOResult <> 0 then
    SizeOfFile := -1
  else
  begin
    SizeOfFile := FileSize(F);
    Close(F);
  end;
end;
