// Shows the last ten callers.
program LastCallers;
var i: Integer;
begin
  WriteLine('|15Last callers|07');
  for i := 1 to 10 do
    WriteLine(CallerName(i) + '  ' + CallerTime(i));
end.
