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

rm -rf "$here/corpus/line" "$here/corpus/request" "$here/uncapped/request"
mkdir -p "$here/corpus/line" "$here/corpus/request" "$here/uncapped/request"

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
