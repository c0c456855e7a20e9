function PadRight(S: string; Width: Byte): string;
{ Fills a string with blanks on the right up to a width. }
begin
  while Length(S) < Width do
    S := S + ' ';
  PadRight := Copy(S, 1, Width);
end;
