procedure OldBeep;
{ Sounds the speaker for a moment; withdrawn in this update. }
uses Crt;
begin
  Sound(440);
  Delay(200);
  NoSound;
end;
