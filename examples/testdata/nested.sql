create procedure p()
begin
if a > 0 then
        set x = 1;
else
set x = 2;
    end if;

  select 1;
      end
