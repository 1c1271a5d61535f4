#!/usr/bin/env bash
# Writes the seed inputs of the fuzz targets (fuzz/corpus/<target>/) and the
# inputs replayed with the heap limit lifted (fuzz/uncapped/<target>/).  The
# files are committed; run this again after changing an input layout.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Little-endian bytes of a number: le VALUE BYTES.
le() {
  local value=$1 count=$2 i
  for ((i = 0; i < count; i++)); do
    printf "\\x$(printf %02x $(((value >> (8 * i)) & 255)))"
  done
}

int32_max=2147483647
int32_min=-2147483648

# Line target: int32 tab_width, uint32 negative length seed, int32 exact
# value, then the line.
line_seed() {
  local name=$1 tab_width=$2 text=$3
  { le "$tab_width" 4; le 5 4; le 1 4; printf '%b' "$text"; } >"$here/corpus/line/$name"
}

# Request target: see the input layout in request_fuzz.cpp.
# request_seed DIR NAME MODE FLAGS STEP TAB INDEX_A INDEX_B LENGTH_SEED COPY_LIMIT PREV CUR
request_seed() {
  local dir=$1 name=$2 mode=$3 flags=$4 step=$5 tab=$6 index_a=$7 index_b=$8
  local length_seed=$9 copy_limit=${10} prev=${11} cur=${12}
  local prev_bytes
  prev_bytes=$(printf '%b' "$prev" | wc -c)
  {
    le "$mode" 1; le "$flags" 1; le "$step" 4; le "$tab" 4; le "$index_a" 4; le "$index_b" 4
    le "$length_seed" 8; le "$copy_limit" 4; le 0 8; le "$prev_bytes" 2; le 7 4
    printf '%b' "$prev"; printf '%b' "$cur"
  } >"$dir/$name"
}

# Walk target: see the input layout in walk_fuzz.cpp.  Indent, tab width and
# longest line are stored less one.
# walk_seed NAME FLAGS INDENT TAB LONGEST WIDE_INDENT WIDE_TAB RANGES PIECES
# with RANGES six numbers (first line - 1 and span, three times) and PIECES
# four read sizes less one; the text comes from standard input.
walk_seed() {
  local name=$1 flags=$2 indent=$3 tab=$4 longest=$5 wide_indent=$6 wide_tab=$7
  local -a ranges pieces
  read -r -a ranges <<<"$8"
  read -r -a pieces <<<"$9"
  local value
  {
    le "$flags" 1; le $((indent - 1)) 1; le $((tab - 1)) 1; le $((longest - 1)) 1
    le "$wide_indent" 4; le "$wide_tab" 4
    for value in "${ranges[@]}"; do le "$value" 1; done
    for value in "${pieces[@]}"; do le "$value" 1; done
    cat
  } >"$here/corpus/walk/$name"
}

rm -rf "$here/corpus/line" "$here/corpus/request" "$here/uncapped/request" "$here/corpus/walk"
mkdir -p "$here/corpus/line" "$here/corpus/request" "$here/uncapped/request" "$here/corpus/walk"

n=0
while IFS= read -r text; do
  line_seed "$(printf 'line-%02d' "$n")" $(( n % 2 ? 4 : 8 )) "$text"
  n=$((n + 1))
done <<'EOF'
begin
   BEGIN
\t\tif a > b then  
elseif x then
else
when 1 then
while i < 10 loop
for c as cur cursor for select 1
end
END IF;
end if\t
end gif
end;
endif
x:=gthen
case x
  \t 
if x then -- comment
format x
END LOOP
EOF
line_seed line-empty 8 ''
line_seed line-huge-tab "$int32_max" '\t\t\t x'
line_seed line-negative-tab "$int32_min" '\t\tend'

# The indentation cases with step 4 and tab width 8, the host answering the
# true length, asked at line 1 and at line 1000.
n=0
while IFS='|' read -r prev cur; do
  request_seed "$here/corpus/request" "$(printf 'request-%02d' "$n")" 0 0 4 8 1 1000 0 0 "$prev" "$cur"
  n=$((n + 1))
done <<'EOF'
begin|  select 1;
    if a > 0 then|end if;
        set x = 1;|end if;
      set x = 1;|    end if;
  x|end
\tset x = 1;|x
|   select
|   end
  |select
      else|x
    when 1 then|        when 2 then
    case x|    when 1 then
end;|   x
    set x = 1;|end;
    x|elseif a then
EOF

# Hostile answers and hosts.  Flags: 1 scribble, 2 short copy, 4 touch last
# byte, 8 negative current length, 16 no address for an empty current line.
r="$here/corpus/request"
request_seed "$r" host-negative-length 2 0 4 8 1 2 99 0 '    begin' '  x'
request_seed "$r" host-int32-min 3 0 4 8 1 2 0 0 '    begin' '   end'
request_seed "$r" host-int32-max 4 4 4 8 1 2 0 0 '    begin' '  x'
request_seed "$r" host-longer-than-held 5 4 4 8 1 2 100 0 '  begin' '  x'
request_seed "$r" host-huge 6 0 4 8 1 2 $((int32_max - 5)) 0 'begin' 'x'
request_seed "$r" host-64-bit-answer 7 0 4 8 1 2 $(((1 << 32) + 5)) 0 'begin' 'x'
request_seed "$r" host-short-copy 0 2 4 8 3 7 0 2 '    begin' '  x'
request_seed "$r" host-scribbles 0 1 4 8 3 7 0 0 '    if a then' 'end if'
request_seed "$r" negative-current 0 8 4 8 1 2 0 0 '    begin' '  end'
request_seed "$r" null-current 0 24 4 8 1 2 0 0 '    begin' ''
request_seed "$r" step-zero 0 0 0 8 1 2 0 0 '    begin' '  x'
request_seed "$r" step-negative 0 0 -4 8 1 2 0 0 '    begin' '  end'
request_seed "$r" step-int32-min 0 0 "$int32_min" 8 1 2 0 0 '\tbegin' '\t\tend'
request_seed "$r" tab-int32-max 0 0 4 "$int32_max" 1 2 0 0 '\t\t\tbegin' '\tx'
request_seed "$r" tab-int32-min 0 0 4 "$int32_min" 1 2 0 0 '\t\t\tx' '\tend'
request_seed "$r" first-line 0 0 4 8 0 5 0 0 'begin' '  end'
request_seed "$r" index-int32-min 0 0 4 8 "$int32_min" "$int32_max" 0 0 'begin' 'x'

# A previous line announced as INT32_MAX bytes, really allocated and touched
# at its last byte.
request_seed "$here/uncapped/request" int32-max-length 4 4 4 8 1 2 0 0 '    begin' '  x'

# Walk seeds.  Flags: 1 use tabs, 2 through blank lines, 4 wide indent,
# 8 wide tab width, 16 short lines, 32 and 64 the number of ranges, 128 the
# last range open-ended.
w=walk_seed
no_ranges="0 0 0 0 0 0"
whole="255 255 255 255"
$w example 0 4 8 1 0 0 "$no_ranges" "$whole" <"$here/../examples/procedures.sql"
# Every kind of block in a few short lines, for the other seeds: short
# inputs keep each run short.
blocks='BEGIN
  IF a THEN
x;
      ELSEIF b THEN
 CASE v
WHEN 1 THEN
    y;
END CASE;
  ELSE
WHILE i < 9 LOOP
    SET i = i + 1;
END LOOP;
            END IF;
FOR r AS c CURSOR FOR SELECT 1
DO z;
END FOR;
END'
$w blocks-tabs 1 2 4 1 0 0 "$no_ranges" "0 1 2 6" <<<"$blocks"
$w blocks-crlf-tabs 3 4 4 1 0 0 "$no_ranges" "$whole" < <(sed 's/^  /\t/; s/$/\r/' <<<"$blocks")
$w blocks-ranges 96 4 8 1 0 0 "1 1 8 1 13 0" "$whole" <<<"$blocks"
$w blocks-open-range 160 3 8 1 0 0 "9 0 0 0 0 0" "$whole" <<<"$blocks"
$w blank-lines 2 4 8 1 0 0 "$no_ranges" "2 0 4 0" <<<$'begin\n\n   x\n  \n\ny\nend'
$w white-only-last-line 0 4 8 1 0 0 "$no_ranges" "$whole" < <(printf 'x\n \t ')
$w odd-bytes 0 4 8 1 0 0 "$no_ranges" "0 0 0 0" < <(printf 'begin\r\r\n\0x\xff\n\r\n  \xe9t\xe9\rend')
$w short-lines 16 4 8 12 0 0 "$no_ranges" "$whole" <<<$'begin\nx\n123456789012\nif a then\ny\r\nend if;'
$w wide-tabs 13 1 1 1 $((1 << 30)) $((1 << 30)) "$no_ranges" "$whole" <<<$'\tbegin\nx\nbegin\nend\nend'
$w wide-indent 5 1 4 1 $((1 << 20)) 0 "$no_ranges" "$whole" <<<$'begin\nx\nend'
$w near-int32-max 13 1 1 1 1073741823 1073741823 "$no_ranges" "$whole" <<<$'\tbegin\nbegin\nx\nend'

# sql_rules target: uint8 mode, step - 1, tab width - 1, dialect, then the
# text (mode even: the text's lines; odd: each byte picks a line of the
# block language).  The fixtures of each dialect are seeds as they stand.
rm -rf "$here/corpus/sql_rules"
mkdir -p "$here/corpus/sql_rules"
sql_seed() {
  local name=$1 mode=$2 step=$3 tab=$4 dialect=$5
  { le "$mode" 1; le $((step - 1)) 1; le $((tab - 1)) 1; le "$dialect" 1; cat; } >"$here/corpus/sql_rules/$name"
}
fixtures="$here/../tests/fixtures/sql"
d=1
for dialect in mysql db2 postgres oracle tsql; do
  for file in "$fixtures/$dialect"/*.sql; do
    sql_seed "$dialect-$(basename "$file" .sql)" 0 4 8 "$d" <"$file"
  done
  d=$((d + 1))
done
sql_seed blocks-auto 0 2 4 0 <<<"$blocks"
sql_seed model-mysql 1 4 8 0 < <(printf '\x00\x01\x0c\x02\x0c\x05\x08\x0c\x04\x09\x0a\x0b\x03\x06\x07\x04')
sql_seed model-auto 3 3 8 0 < <(printf '\x01\x01\x08\x00\x0c\x04\x08\x05\x05')
