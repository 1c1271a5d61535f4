#!/usr/bin/env bash
# Builds the libraries of the Windows tools from Debian's source packages:
# static PCRE2 10.42 (8-bit code units, no JIT) and libeditorconfig 0.12.6
# for x86_64-w64-mingw32 (posix thread model), plus RapidJSON's headers from
# the machine's rapidjson-dev, into one prefix.
#
# usage: cmake/windows-deps/build.sh [FOLDER]
#   FOLDER  where sources, builds and the prefix go (default: build/windows-deps
#           of the tree); the prefix is FOLDER/x86_64-w64-mingw32
#
# The sources come with `apt-get source` from deb-src lines for the mirror and
# the suites of this Debian release that the machine's apt uses, kept in an
# APT configuration of their own under FOLDER/apt: the system's sources and
# lists are not touched.  Of each library the highest Debian revision of the
# upstream version below that the mirror serves is taken (a source that
# cannot be downloaded is skipped for the next lower revision), and the
# Debian patches are applied.  What was built, from which source package and
# with which patches, is written to FOLDER/x86_64-w64-mingw32/SOURCES.
#
# The prefix is kept while it is complete and was built by this very script
# and toolchain files; otherwise it is built again (about half a minute).
set -euo pipefail

pcre2_upstream=10.42
editorconfig_upstream=0.12.6
triple=x86_64-w64-mingw32

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
toolchain="$root/cmake/mingw-w64-x86_64-posix.cmake"
folder="${1:-$root/build/windows-deps}"
mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"
prefix="$folder/$triple"

# What the prefix was built by: this script, the toolchain files and the
# RapidJSON package whose headers it holds.
rapidjson_version="$(dpkg-query -W -f='${Version}' rapidjson-dev 2>/dev/null || true)"
if [ -z "$rapidjson_version" ] || [ ! -f /usr/include/rapidjson/rapidjson.h ]; then
  echo "windows-deps: rapidjson-dev is not installed (scripts/setup.sh)" >&2
  exit 1
fi
stamp="$(cat "${BASH_SOURCE[0]}" "$toolchain" "$root/cmake/mingw-common.cmake" | sha256sum | cut -d' ' -f1) rapidjson-dev $rapidjson_version"
complete() {
  [ -f "$prefix/lib/libpcre2-8.a" ] && [ -f "$prefix/lib/libeditorconfig.a" ] &&
    [ -f "$prefix/include/editorconfig/editorconfig.h" ] &&
    [ -f "$prefix/include/rapidjson/rapidjson.h" ] &&
    [ -f "$prefix/lib/cmake/EditorConfig/EditorConfigConfig.cmake" ]
}
if complete && [ "$(cat "$prefix/.built-by" 2>/dev/null)" = "$stamp" ]; then
  echo "windows-deps: $prefix is up to date"
  exit 0
fi

for tool in "$triple-gcc-posix" "$triple-g++-posix" cmake apt-get patch xz; do
  command -v "$tool" >/dev/null || {
    echo "windows-deps: $tool not found (scripts/setup.sh windows-tools)" >&2
    exit 1
  }
done
start=$SECONDS
jobs="$(nproc)"

# --- A private APT configuration with deb-src lines -----------------------

apt_dir="$folder/apt"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/parts" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"

# The machine's "deb" sources, one line each: URI, suite, components and
# signed-by (or "-"), from one-line lists and deb822 .sources files alike.
system_sources() {
  local etc
  etc="$(apt-config shell etc Dir::Etc/d | sed -n "s/^etc='\(.*\)'$/\1/p")"
  local list parts
  list="$(apt-config shell list Dir::Etc::sourcelist/f | sed -n "s/^list='\(.*\)'$/\1/p")"
  parts="$(apt-config shell parts Dir::Etc::sourceparts/d | sed -n "s/^parts='\(.*\)'$/\1/p")"
  : "${etc:=/etc/apt/}" "${list:=${etc}sources.list}" "${parts:=${etc}sources.list.d/}"
  local file
  for file in "$list" "$parts"*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" {
           signed = "-"; i = 2
           if ($2 ~ /^\[/) {
             while (i <= NF) {
               option = $i; sub(/^\[/, "", option); sub(/\]$/, "", option)
               if (option ~ /^signed-by=/) { signed = substr(option, 11) }
               if ($i ~ /\]$/) { i++; break }
               i++
             }
           }
           uri = $i; suite = $(i + 1); components = ""
           for (j = i + 2; j <= NF; j++) components = components (components == "" ? "" : ",") $j
           print uri, suite, components, signed
         }' "$file"
  done
  for file in "$parts"*.sources; do
    [ -f "$file" ] || continue
    # Stanzas are separated by blank lines; fields may not be folded here
    # (Debian's own files never fold these).
    awk 'function flush() {
           if (types ~ /(^| )deb( |$)/ && enabled != "no") {
             n = split(uris, u, " "); m = split(suites, s, " ")
             gsub(/ +/, ",", components)
             for (a = 1; a <= n; a++) for (b = 1; b <= m; b++)
               print u[a], s[b], components, (signed == "" ? "-" : signed)
           }
           types = uris = suites = components = signed = enabled = ""
         }
         /^[[:space:]]*$/ { flush(); next }
         /^#/ { next }
         { field = tolower($1); value = $0; sub(/^[^:]*:[[:space:]]*/, "", value) }
         field == "types:" { types = value }
         field == "uris:" { uris = value }
         field == "suites:" { suites = value }
         field == "components:" { components = value }
         field == "signed-by:" { signed = value }
         field == "enabled:" { enabled = tolower(value) }
         END { flush() }' "$file"
  done
}

codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
if [ -z "$codename" ]; then
  echo "windows-deps: /etc/os-release names no Debian release" >&2
  exit 1
fi
# Only this release's suites (bookworm, bookworm-updates, bookworm-security):
# other repositories the machine may use hold no Debian source packages.
: >"$apt_dir/sources.list"
while read -r uri suite components signed; do
  case "$suite" in "$codename" | "$codename"-*) ;; *) continue ;; esac
  options=""
  [ "$signed" != "-" ] && options="[signed-by=$signed] "
  echo "deb-src $options$uri $suite ${components//,/ }" >>"$apt_dir/sources.list"
done < <(system_sources | sort -u)
if [ ! -s "$apt_dir/sources.list" ]; then
  echo "windows-deps: the machine's apt uses no suite of $codename" >&2
  exit 1
fi
cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::sourcelist "$apt_dir/sources.list";
Dir::Etc::sourceparts "$apt_dir/parts";
Dir::State "$apt_dir/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$apt_dir/cache";
APT::Sandbox::User "$(id -un)";
EOF
export APT_CONFIG="$apt_dir/apt.conf"
echo "windows-deps: source lists from"
sed 's/^/  /' "$apt_dir/sources.list"
apt-get -q update >"$apt_dir/update.log" 2>&1 || {
  cat "$apt_dir/update.log" >&2
  exit 1
}

# --- Fetching and unpacking a source package -------------------------------

sources="$folder/sources"
rm -rf "$sources"
mkdir -p "$sources"
record="$folder/SOURCES.new"
: >"$record"

# The Debian versions of PACKAGE whose upstream part is UPSTREAM, highest
# first.
versions_of() { # PACKAGE UPSTREAM
  local all=() version
  mapfile -t all < <(apt-cache showsrc --only-source "$1" 2>/dev/null |
    awk '/^Version:/ {print $2}' | sort -u)
  local picked=()
  for version in "${all[@]}"; do
    [[ "${version#*:}" == "$2"-* ]] && picked+=("$version")
  done
  # Insertion sort by dpkg's order (a handful of versions).
  local sorted=() i
  for version in "${picked[@]}"; do
    i=0
    while [ "$i" -lt "${#sorted[@]}" ] && dpkg --compare-versions "${sorted[$i]}" gt "$version"; do
      i=$((i + 1))
    done
    sorted=("${sorted[@]:0:$i}" "$version" "${sorted[@]:$i}")
  done
  printf '%s\n' "${sorted[@]}"
}

# Fields of the .dsc: the files of the source package with their SHA-256.
dsc_files() { # DSC
  awk '/^Checksums-Sha256:/ {on = 1; next} /^[^ ]/ {on = 0} on && NF == 3 {print $1, $3}' "$1"
}

# Downloads PACKAGE at the highest revision of UPSTREAM that the mirror
# serves and unpacks it into $sources/PACKAGE with the Debian patches
# applied.  Sets `unpacked_version` and appends to the record.
fetch() { # PACKAGE UPSTREAM
  local package="$1" upstream="$2" version="" candidate
  local download="$sources/$package.download"
  local tried=()
  while read -r candidate; do
    [ -n "$candidate" ] || continue
    rm -rf "$download"
    mkdir -p "$download"
    # A component the mirror lacks makes apt-get fail as a whole while the
    # other files are there: what is needed is checked below.
    (cd "$download" && apt-get -q source --download-only --only-source "$package=$candidate" \
      >"$download.log" 2>&1) || true
    local dsc="$download/${package}_${candidate#*:}.dsc"
    if [ -f "$dsc" ] && usable "$dsc" "$download"; then
      version="$candidate"
      break
    fi
    tried+=("$candidate")
    echo "windows-deps: $package $candidate cannot be downloaded:" >&2
    grep -E '^(E|Err):' "$download.log" | sed 's/^/  /' >&2 || true
  done < <(versions_of "$package" "$upstream")
  if [ -z "$version" ]; then
    echo "windows-deps: no source of $package $upstream can be had" >&2
    exit 1
  fi
  {
    echo "$package $version (source package, from $(apt-cache showsrc --only-source "$package" |
      awk -v v="$version" '/^Version:/ {on = ($2 == v)} on && /^Directory:/ {print $2; exit}'))"
    if [ "${#tried[@]}" -gt 0 ]; then
      echo "  not to be had from the mirror, so not carried: ${tried[*]}"
    fi
  } >>"$record"
  unpack "$package" "$version" "$download/${package}_${version#*:}.dsc"
  unpacked_version="$version"
}

# Whether the files of the .dsc that the build needs are there with the
# right checksums: the upstream tarball and the Debian tarball or diff.
# Additional upstream components (orig-NAME.tar.*) may be missing.
usable() { # DSC FOLDER
  local name sum ok=0
  while read -r sum name; do
    case "$name" in
      *.orig-*.tar.*) [ -f "$2/$name" ] || continue ;;
      *) [ -f "$2/$name" ] || return 1 ;;
    esac
    echo "$sum  $2/$name" | sha256sum -c --status || return 1
    ok=1
  done < <(dsc_files "$1")
  [ "$ok" -eq 1 ]
}

unpack() { # PACKAGE VERSION DSC
  local package="$1" dsc="$3" from tree="$sources/$1"
  from="$(dirname "$dsc")"
  mkdir -p "$tree"
  local format name
  format="$(awk '/^Format:/ {print $2; exit}' "$dsc")"
  local missing=()
  while read -r _ name; do
    case "$name" in
      *.orig.tar.*) tar -xf "$from/$name" -C "$tree" --strip-components=1 ;;
      *.orig-*.tar.*)
        local component="${name#*.orig-}"
        component="${component%%.tar.*}"
        if [ -f "$from/$name" ]; then
          mkdir -p "$tree/$component"
          tar -xf "$from/$name" -C "$tree/$component" --strip-components=1
        else
          missing+=("$component")
        fi
        ;;
    esac
  done < <(dsc_files "$dsc")
  local applied=() skipped=()
  if [ "$format" = "3.0" ]; then
    local debian
    debian="$(dsc_files "$dsc" | awk '$2 ~ /\.debian\.tar\./ {print $2}')"
    tar -xf "$from/$debian" -C "$tree"
    local patch
    if [ -f "$tree/debian/patches/series" ]; then
      while read -r patch _; do
        case "$patch" in "" | "#"*) continue ;; esac
        if touches_only "$tree/debian/patches/$patch" "${missing[@]}"; then
          skipped+=("$patch")
          continue
        fi
        patch -d "$tree" -p1 --quiet --forward <"$tree/debian/patches/$patch"
        applied+=("$patch")
      done <"$tree/debian/patches/series"
    fi
  else
    # Format 1.0: one diff over the upstream tree.
    local diff
    diff="$(dsc_files "$dsc" | awk '$2 ~ /\.diff\.gz$/ {print $2}')"
    if [ -n "$diff" ]; then
      zcat "$from/$diff" | patch -d "$tree" -p1 --quiet --forward
      applied+=("$diff")
    fi
  fi
  {
    echo "  Debian patches applied: ${applied[*]:-none}"
    if [ "${#skipped[@]}" -gt 0 ]; then
      echo "  left out, as they change only ${missing[*]}/ (not served by the mirror, not built): ${skipped[*]}"
    fi
  } >>"$record"
}

# Whether every file PATCH changes lies in one of the FOLDERs.
touches_only() { # PATCH FOLDER...
  local patch="$1"
  shift
  [ "$#" -gt 0 ] || return 1
  local file folder inside
  while read -r file; do
    inside=0
    for folder in "$@"; do
      [[ "$file" == "$folder"/* ]] && inside=1
    done
    [ "$inside" -eq 1 ] || return 1
  done < <(sed -n 's#^+++ [^/]*/\([^[:space:]]*\).*#\1#p' "$patch")
}

# --- Building --------------------------------------------------------------

rm -rf "$prefix" "$folder/build"
mkdir -p "$prefix" "$folder/build"
cross=(
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DSQLINDT1_WINDOWS_DEPS="$prefix"
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
)

fetch pcre2 "$pcre2_upstream"
echo "windows-deps: building PCRE2 $unpacked_version"
cmake -S "$sources/pcre2" -B "$folder/build/pcre2" "${cross[@]}" \
  -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
  -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
  -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF \
  -DPCRE2_SUPPORT_LIBREADLINE=OFF >"$folder/build/pcre2.log" 2>&1 ||
  { cat "$folder/build/pcre2.log" >&2; exit 1; }
cmake --build "$folder/build/pcre2" -j "$jobs" >>"$folder/build/pcre2.log" 2>&1 &&
  cmake --install "$folder/build/pcre2" >>"$folder/build/pcre2.log" 2>&1 ||
  { tail -50 "$folder/build/pcre2.log" >&2; exit 1; }

fetch editorconfig-core "$editorconfig_upstream"
echo "windows-deps: building libeditorconfig $unpacked_version"
# A static library and a static program; PCRE2 is found in the prefix.
cmake -S "$sources/editorconfig-core" -B "$folder/build/editorconfig" "${cross[@]}" \
  -DBUILD_STATICALLY_LINKED_EXE=ON -DPCRE2_STATIC=ON -DBUILD_DOCUMENTATION=OFF \
  -DINSTALL_HTML_DOC=OFF -DCMAKE_EXE_LINKER_FLAGS="-static" \
  >"$folder/build/editorconfig.log" 2>&1 ||
  { cat "$folder/build/editorconfig.log" >&2; exit 1; }
cmake --build "$folder/build/editorconfig" -j "$jobs" >>"$folder/build/editorconfig.log" 2>&1 &&
  cmake --install "$folder/build/editorconfig" >>"$folder/build/editorconfig.log" 2>&1 ||
  { tail -50 "$folder/build/editorconfig.log" >&2; exit 1; }

mkdir -p "$prefix/include"
cp -R /usr/include/rapidjson "$prefix/include/"
echo "rapidjson-dev $rapidjson_version (Debian's headers, copied)" >>"$record"

if ! complete; then
  echo "windows-deps: the prefix $prefix is incomplete after the build" >&2
  exit 1
fi
mv "$record" "$prefix/SOURCES"
echo "$stamp" >"$prefix/.built-by"
echo "windows-deps: built $prefix in $((SECONDS - start)) s:"
sed 's/^/  /' "$prefix/SOURCES"
