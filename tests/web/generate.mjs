// Generated SQL procedures for the web tests and the benchmark: nested
// blocks of every kind the rules know, each line without leading white
// space.  A seed gives the same procedure every time.
export function random(seed) {
  let state = seed >>> 0 || 1;
  return (n) => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) % n;
  };
}

export function procedure(seed, statements = 30, { blankLines = true } = {}) {
  const pick = random(seed);
  const lines = [`create procedure p${seed}(in a int, out b varchar(20))`, 'begin', 'declare i int default 0;', "declare s varchar(40) default 'état';"];
  let budget = statements;
  const block = (depth) => {
    while (budget > 0) {
      budget -= 1;
      const kind = depth > 3 ? pick(3) : pick(9);
      if (kind === 0) lines.push(`set i = i + ${pick(9) + 1};`);
      else if (kind === 1) lines.push(`update t set c = c + 1 where id = ${pick(100)};`);
      else if (kind === 2) {
        if (blankLines && pick(3) === 0) lines.push('');
        lines.push(`select count(*) into b from t where a = ${pick(5)};`);
      } else if (kind === 3) {
        lines.push(`if i > ${pick(10)} then`);
        block(depth + 1);
        if (pick(2)) {
          lines.push(`elseif i < ${pick(10)} then`);
          block(depth + 1);
        }
        if (pick(2)) {
          lines.push('else');
          block(depth + 1);
        }
        lines.push('end if;');
      } else if (kind === 4) {
        lines.push(`while i < ${pick(50)} do`);
        block(depth + 1);
        lines.push('end while;');
      } else if (kind === 5) {
        lines.push('begin');
        block(depth + 1);
        lines.push('end;');
      } else if (kind === 6) {
        lines.push('case a');
        lines.push(`when ${pick(4)} then`);
        block(depth + 1);
        lines.push('else');
        block(depth + 1);
        lines.push('end case;');
      } else if (kind === 7) {
        lines.push('repeat');
        block(depth + 1);
        lines.push(`until i > ${pick(20)} end repeat;`);
      } else {
        return;
      }
    }
  };
  block(1);
  lines.push('end');
  return lines;
}
