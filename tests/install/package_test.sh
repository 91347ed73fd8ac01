#!/usr/bin/env bash
# Builds the Debian package from the build tree with CPack and checks what it
# holds and what it depends on. As root it also installs the package with
# dpkg, carries a sample server forward with the installed program, removes
# the package and checks that nothing of it remains; the removal runs on
# every way out of the test, failures included.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
package=tqhyjz
usr=/usr  # CPACK_PACKAGING_INSTALL_PREFIX

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack failed"; }
debs=("$tmp"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -s "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

# The control fields.
[ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version: $(dpkg-deb -f "$deb" Version)"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"
depends=$(dpkg-deb -f "$deb" Depends)
# carryforward --connection needs the FreeTDS ODBC driver.
[[ ",$(dpkg-deb -f "$deb" Recommends | tr -d ' ')," == *,tdsodbc,* ]] ||
  fail "Recommends does not name tdsodbc: $(dpkg-deb -f "$deb" Recommends)"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ "$maintainer" =~ ^[^@\<]+\ \<[^@\>]+@[^@\>]+\.[a-z]+\>$ ]] && [[ "$maintainer" != *@localhost* ]] ||
  fail "the maintainer is not a name and a reachable address: $maintainer"

# The contents: every program, man page, library and the catalogue.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$tmp/contents"
while read -r f; do
  grep -q -x -F "$usr/$f" "$tmp/contents" || fail "the package lacks $usr/$f"
done < <(shipped_files)

# What Debian wants of every package, and the man pages: every option of
# every subcommand of carryforward is in its page.
for f in copyright changelog.gz; do
  grep -q -x -F "$usr/share/doc/$package/$f" "$tmp/contents" || fail "the package lacks its $f"
done
dpkg-deb -x "$deb" "$tmp/root"
zcat "$tmp/root$usr/share/doc/$package/changelog.gz" | head -1 | grep -q -F "$package ($version)" ||
  fail "the changelog's first entry is not of version $version"
page=$(zcat "$tmp/root$usr/$mandir/man1/carryforward.1.gz" | sed 's/\\-/-/g')
for sub in run demo register unregister; do
  for opt in $("$build/$bindir/carryforward" "$sub" --help | grep -o -E '^  -[-a-zA-Z,]+' | tr ',' ' '); do
    grep -q -F -- "$opt" <<<"$page" || fail "carryforward(1) lacks $sub's option $opt"
  done
done
for section in 'EXIT STATUS' ENVIRONMENT FILES; do
  for p in "${programs[@]}"; do
    zcat "$tmp/root$usr/$mandir/man1/$p.1.gz" | grep -q "^\.SH \"\?$section" || fail "$p(1) has no $section section"
  done
done
# The packaging checks of Debian itself, where lintian is installed.
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 || true
  if grep -E '^[EW]: ' "$tmp/lintian.log"; then fail "lintian reports errors or warnings"; fi
  note "lintian: no error, no warning"
fi

# The dependencies: each system library that a packaged binary links is
# named through the package that holds it (computed by dpkg-shlibdeps, so
# this checks that it ran and saw every binary). SQLite is always linked;
# ODBC, and any other library, is checked the same way once a binary links it.
needed=$(for elf in "$tmp/root$usr/$bindir"/* "$tmp/root$usr/$pkglibdir"/*.so; do
  readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
done | sort -u)
grep -q '^libsqlite3\.so' <<<"$needed" || fail "no packaged binary links SQLite: $needed"
depends_names=" $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "
for soname in $needed; do
  for l in "${libraries[@]}"; do [ "$soname" = "$l" ] && continue 2; done
  owners=$(dpkg-query -S "*/$soname" 2>/dev/null | sed -n "s|^\([^:]*\)[^ ]*: .*/$soname\$|\1|p" |
    tr ', ' '\n\n' | sed 's/:.*//' | sort -u)
  [ -n "$owners" ] || fail "no installed package holds $soname"
  named=""
  for o in $owners; do [[ "$depends_names" == *" $o "* ]] && named=$o; done
  [ -n "$named" ] || fail "Depends ($depends) names none of $owners, which hold $soname"
  note "$soname: Depends names $named"
done

if [ "$(id -u)" -ne 0 ]; then
  note "not root: the package is built and checked, not installed"
  exit 0
fi

# As root: install, run, remove. Another build tree's run of this test on
# the same system waits here for the lock.
exec 9>"/tmp/$package-package-test.lock"
flock -w 600 9 || fail "another run of the package test holds the lock"
installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; }
if installed; then
  note "$package is installed on this system already: not ours to remove, install part left out"
  exit 0
fi
while read -r f; do
  if [ -e "$f" ] && [ ! -d "$f" ]; then
    note "$f exists already (another install?): install part left out"
    exit 0
  fi
done <"$tmp/contents"

remove_if_installed() { if installed; then dpkg --purge "$package" >/dev/null; fi; }
cleanups+=(remove_if_installed)
dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i failed"; }
mkdir -p "$tmp/home"
demo_and_run system env -i HOME="$tmp/home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$usr/$bindir/carryforward"
grep -q -F "$usr/$pkglibdir/libtqhyjz.so" "$tmp/home/.config/tqhyjz/registry" ||
  fail "the installed program did not register the installed library"

dpkg --purge "$package" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg --purge failed"; }
if installed; then fail "$package is still installed after dpkg --purge"; fi
# Every file of the package is gone, and so is every folder of its own.
while read -r f; do
  [ -d "$f" ] && continue
  [ ! -e "$f" ] || fail "$f remains after dpkg --purge"
done <"$tmp/contents"
for d in "$usr/$pkglibdir" "$usr/$pkgdatadir" "$usr/share/doc/$package"; do
  [ ! -e "$d" ] || fail "$d remains after dpkg --purge"
done
note "installed, ran and removed $deb; nothing of it remains"
