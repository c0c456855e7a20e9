function ShiftPressed: Boolean;
{ Reads the shift state byte of the BIOS data area. }
begin
  ShiftPressed := (Mem[$40:$17] and 3) <> 0;
end;
