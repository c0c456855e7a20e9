unit CursorUt;
{ Hides and shows the hardware cursor through the video BIOS. }
interface
procedure HideCursor;
procedure ShowCursor;
implementation
uses Dos;
procedure SetShape(Shape: Word);
var
  R: Registers;
begin
  R.AH := 1;
  R.CX := Shape;
  Intr($10, R);
end;
procedure HideCursor;
begin
  SetShape($2000);
end;
procedure ShowCursor;
begin
  SetShape($0607);
end;
end.
