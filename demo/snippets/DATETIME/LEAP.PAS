function IsLeapYear(Year: Word): Boolean;
{ Gregorian leap year rule. }
begin
  IsLeapYear := ((Year mod 4 = 0) and (Year mod 100 <> 0)) or (Year mod 400 = 0);
end;
