{ Keeps a small ring of recent lines for the message window. }
unit LineRing;

interface

const
  MaxLines = 16;
  LineWidth = 78;

type
  LineText = string[LineWidth];
  RingState = record
    Lines : array[1..MaxLines] of LineText;
    First : Byte;
    Count : Byte;
  end;

procedure ClearRing(var Ring : RingState);
procedure AddLine(var Ring : RingState; const S : string);
function LineAt(const Ring : RingState; Index : Byte) : LineText;
procedure ShowRing(const Ring : RingState; Row, Col : Byte);

implementation

uses Crt;

procedure ClearRing(var Ring : RingState);
var
  I : Byte;
begin
  for I := 1 to MaxLines do
    Ring.Lines[I] := '';
  Ring.First := 1;
  Ring.Count := 0;
end;

procedure AddLine(var Ring : RingState; const S : string);
var
  Slot : Byte;
begin
  if Ring.Count < MaxLines then
  begin
    Inc(Ring.Count);
    Slot := (Ring.First + Ring.Count - 2) mod MaxLines + 1;
  end
  else
  begin
    Slot := Ring.First;
    Ring.First := Ring.First mod MaxLines + 1;
  end;
  Ring.Lines[Slot] := Copy(S, 1, LineWidth);
end;

function LineAt(const Ring : RingState; Index : Byte) : LineText;
begin
  if (Index < 1) or (Index > Ring.Count) then
    LineAt := ''
  else
    LineAt := Ring.Lines[(Ring.First + Index - 2) mod MaxLines + 1];
end;

procedure ShowRing(const Ring : RingState; Row, Col : Byte);
var
  I : Byte;
  S : LineText;
begin
  for I := 1 to Ring.Count do
  begin
    S := LineAt(Ring, I);
    GotoXY(Col, Row + I - 1);
    Write(S);
    ClrEol;
  end;
end;

end.

{ ------------------------------------------------------------------ }

program RingDemo;

uses Crt, LineRing;

var
  Ring : RingState;
  N    : Integer;
  Key  : Char;
  S    : string;

begin
  ClrScr;
  ClearRing(Ring);
  N := 0;
  repeat
    Inc(N);
    Str(N, S);
    AddLine(Ring, 'Line number ' + S + ' of the demonstration, press Esc to stop');
    ShowRing(Ring, 3, 2);
    Delay(50);
    if KeyPressed then
      Key := ReadKey
    else
      Key := #0;
  until (Key = #27) or (N = 1000);
  GotoXY(1, 22);
  WriteLn('Shown ', N, ' lines; the ring held ', Ring.Count, '.');
end.
