#!/usr/bin/env bash
# Installs the build tree into a scratch DESTDIR and runs the installed
# program with the source and the build tree out of its reach: it registers
# its own component library, creates a sample server and carries it forward,
# with the same result as the build tree's program.
#
# Out of reach: each installed program runs in a mount namespace of its own
# (unshare) in which an empty tmpfs lies over the source and the build tree,
# so nothing there can be opened, whatever path the program might know. The
# rest of the suite, running in parallel, keeps seeing both trees. Where no
# mount namespace may be made (not root, or some containers), the run goes
# ahead in plain sight, and the checks that hold in both cases say where everything came
# from: the RUNPATHs, the libraries the dynamic loader loaded, the registry.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

prefix_path=/opt/tqhyjz-install-test
DESTDIR="$tmp/stage" cmake --install "$build" --prefix "$prefix_path" >"$tmp/install.log" ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }
prefix="$tmp/stage$prefix_path"

# The layout: every program, man page, library and the catalogue.
while read -r f; do
  [ -s "$prefix/$f" ] || fail "not installed: $f"
done < <(shipped_files)
for p in "${programs[@]}"; do
  [ -x "$prefix/$bindir/$p" ] || fail "$bindir/$p is not executable"
  zcat "$prefix/$mandir/man1/$p.1.gz" | grep -q '^\.TH' || fail "$p.1.gz is not a man page"
  zcat "$prefix/$mandir/man1/$p.1.gz" | grep -q -- 'help' ||
    fail "$p.1.gz does not carry the program's --help"
done
cmp -s "$prefix/$pkgdatadir/catalog.json" "$source/resources/catalog.json" ||
  fail "the installed catalogue is not the source's"

# RUNPATHs: relative to the binary only, never a path of the build machine.
for elf in "$prefix/$bindir"/* "$prefix/$pkglibdir"/*.so; do
  paths=$(readelf -d "$elf" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p' | tr ':' '\n')
  [ -n "$paths" ] || fail "$elf has no RUNPATH"
  while read -r p; do
    case "$p" in '$ORIGIN' | '$ORIGIN/'*) ;; *) fail "$elf has RUNPATH entry $p" ;; esac
  done <<<"$paths"
done

# No path into either tree is compiled in: the read-only data of the
# binaries holds none (a source location, as the sanitizers record them,
# names a source file and is left out).
for elf in "$prefix/$bindir"/* "$prefix/$pkglibdir"/*.so; do
  objcopy -O binary --only-section=.rodata --only-section=.dynstr "$elf" "$tmp/rodata"
  if strings -n 8 "$tmp/rodata" | grep -F -e "$build" -e "$source" | grep -v -E '\.(c|cc|cpp|h|hpp)$'; then
    fail "$elf has a path into the build or source tree compiled in (above)"
  fi
done

# The mount namespace that hides the two trees, if this system allows one.
hider=()
# Only root's: in a user namespace of an ordinary user, files of the real
# root show an unmapped owner, and the automation registry rightly refuses
# a library or registry folder that belongs to nobody it knows.
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
  hider=(unshare --mount)
else
  note "no mount namespace can be made here (it needs root): running in plain sight"
fi
# hidden [VAR=VALUE...] CMD...: CMD with the build and source trees covered
# (deepest first, so that one inside the other is covered too), in a clean
# environment with a home of its own and the VARs: no variable names a tree,
# the registry or the catalogue.
mkdir -p "$tmp/home"
hidden() {
  local vars=(HOME="$tmp/home" PATH=/usr/bin:/bin LANG=C.UTF-8)
  while [[ "$1" == *=* ]]; do vars+=("$1"); shift; done
  local cover=("$build" "$source")
  [ ${#build} -ge ${#source} ] || cover=("$source" "$build")
  if [ ${#hider[@]} -eq 0 ]; then
    env -i "${vars[@]}" "$@"
    return
  fi
  env -i "${vars[@]}" "${hider[@]}" bash -c '
    set -e
    for d in "$1" "$2"; do
      if [ -d "$d" ]; then mount -t tmpfs -o ro tq-hidden "$d"; fi
    done
    shift 2
    exec "$@"' _ "${cover[@]}" "$@"
}
if [ ${#hider[@]} -gt 0 ]; then
  # The cover holds: inside, the build tree's program is gone.
  hidden test ! -e "$build/$bindir/carryforward" ||
    fail "the build tree is still reachable inside the namespace"
fi

installed="$prefix/$bindir/carryforward"
registry="$tmp/home/.config/tqhyjz/registry"

# `register` with no argument registers the installed library, in the
# per-user registry.
out=$(hidden "$installed" register 2>&1) || fail "register: $out"
[[ "$out" == *"$prefix/$pkglibdir/libtqhyjz.so"* ]] || fail "register registered something else: $out"
grep -q -F "$prefix/$pkglibdir/libtqhyjz.so" "$registry" || fail "the registry lacks the installed library"
if grep -F -e "$build" -e "$source" "$registry"; then fail "the registry names the build or source tree"; fi

# The same carry-forward from both trees; the installed one also lists the
# libraries the dynamic loader loaded.
demo_and_run build env -i HOME="$tmp/build-home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
  "$build/$bindir/carryforward"
demo_and_run installed hidden LD_DEBUG=libs LD_DEBUG_OUTPUT="$tmp/ld" "$installed"
diff -u "$tmp/build.json" "$tmp/installed.json" || fail "the installed tree's result differs"

loaded=$(cat "$tmp"/ld.* | sed -n 's/.*calling init: //p' | sort -u)
grep -q -x -F "$prefix/$pkglibdir/libtqhyjz.so" <<<"$loaded" ||
  fail "the installed component library was not loaded; loaded: $loaded"
if grep -F -e "$build" -e "$source" <<<"$loaded"; then
  fail "libraries were loaded from the build or source tree (above)"
fi
note "installed tree at $prefix: same result as the build tree, nothing loaded from either tree"
