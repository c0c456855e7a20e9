function FileExists(const Name: string): Boolean;
{ True when the named file can be opened. }
var
  F: file;
begin
  {$I-}
  Assign(F, Name);
  Reset(F, 1);
  {$I+}
  FileExists := IOResult = 0;
  Close(F);
  if IOResult <> 0 then ;
end;
