procedure CopyFile(const Source, Dest: string);
{ Copies a file in blocks of 8 KB. }
var
  InF, OutF: file;
  Buf: array[1..8192] of Byte;
  Got, Put: Word;
begin
  Assign(InF, Source);  Reset(InF, 1);
  Assign(OutF, Dest);   Rewrite(OutF, 1);
  repeat
    BlockRead(InF, Buf, SizeOf(Buf), Got);
    BlockWrite(OutF, Buf, Got, Put);
  until (Got = 0) or (Put <> Got);
  Close(InF);
  Close(OutF);
end;
