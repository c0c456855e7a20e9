function DayOfWeek(Y, M, D: Integer): Integer;
{ 0 = Sunday .. 6 = Saturday, by Zeller's congruence. }
begin
  if M < 3 then
  begin
    Inc(M, 12);
    Dec(Y);
  end;
  DayOfWeek := (D + (13 * (M + 1)) div 5 + Y + Y div 4 - Y div 100 + Y div 400 + 6) mod 7;
end;
