-- Order processing procedures, indented by hand over the years.
CREATE PROCEDURE apply_discounts(IN p_customer INT)
LANGUAGE SQL
BEGIN
DECLARE v_total DECIMAL(10, 2) DEFAULT 0;
  DECLARE v_level INT;
      DECLARE v_done INT DEFAULT 0;
SELECT SUM(amount) INTO v_total
FROM orders
WHERE customer_id = p_customer;
IF v_total > 10000 THEN
SET v_level = 3;
      ELSEIF v_total > 1000 THEN
SET v_level = 2;
  ELSE
 SET v_level = 1;
            END IF;
CASE v_level
WHEN 3 THEN
UPDATE customers SET discount = 0.15 WHERE id = p_customer;
      WHEN 2 THEN
    UPDATE customers SET discount = 0.05 WHERE id = p_customer;
ELSE
UPDATE customers SET discount = 0 WHERE id = p_customer;
END CASE;
END

CREATE PROCEDURE close_old_orders(IN p_days INT)
LANGUAGE SQL
BEGIN
DECLARE v_count INT DEFAULT 0;
WHILE v_count < p_days LOOP
SET v_count = v_count + 1;
IF MOD(v_count, 7) = 0 THEN
CALL log_week(v_count);
END IF;
        END LOOP;
FOR o AS c_orders CURSOR FOR
SELECT id, placed_at FROM orders WHERE status = 'OPEN'
DO
UPDATE orders SET status = 'CLOSED'
WHERE id = o.id
AND placed_at < CURRENT DATE - p_days DAYS;
END FOR;
END
