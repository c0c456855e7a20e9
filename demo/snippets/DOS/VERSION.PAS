program DosVer;
{ Shows the DOS version number. }
uses Dos;
var
  V: Word;
begin
  V := DosVersion;
  WriteLn('DOS ', Lo(V), '.', Hi(V));
end.
