program CenterText;
{ Writes a line of text centred on an 80-column screen. }
uses Crt;

procedure WriteCentered(Row: Byte; const S: string);
begin
  GotoXY((80 - Length(S)) div 2 + 1, Row);
  Write(S);
end;

begin
  ClrScr;
  WriteCentered(12, 'Hello from the middle of the screen');
  ReadKey;
end.
