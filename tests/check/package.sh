#!/usr/bin/env bash
# The Debian package, built in build/package (the package preset), then
# unpacked into a scratch root and run from there on a sample board.
#   package.sh build            configure, build, cpack
#   package.sh install VERSION  check morven_VERSION_<arch>.deb
# The package is unpacked with dpkg -x rather than installed, so the check
# needs no root and leaves the machine as it was; apt-get --simulate checks
# that its dependencies are satisfiable here. CI runs on a fresh Debian
# machine, so this is what a sysop's `apt install ./morven_*.deb` gets.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/../support/own_tmp.sh"

build=build/package

case ${1:-} in
  build)
    need dpkg-deb dpkg-shlibdeps file
    cmake --preset package
    cmake --build --preset package
    cpack --preset package
    ;;
  install)
    version=${2:?usage: package.sh install VERSION}
    need dpkg-deb
    deb=$build/morven_${version}_$(dpkg --print-architecture).deb
    [[ -f $deb ]] || fail "$deb is not built"
    scratch=$PWD/$build/check
    rm -rf "$scratch"
    mkdir -p "$scratch"

    dpkg-deb --info "$deb"
    for field in Package Version Architecture Maintainer Depends Section \
      Description; do
      [[ -n $(dpkg-deb --field "$deb" "$field") ]] ||
        fail "the package has no $field"
    done
    dpkg-deb --field "$deb" Depends | grep -q 'libc6' ||
      fail "Depends does not name the C library"
    dpkg-deb --contents "$deb" | tee "$scratch/contents"
    for path in ./usr/bin/morven ./usr/share/man/man1/morven.1.gz \
      ./usr/share/doc/morven/copyright ./usr/lib/morven/make_board; do
      grep -q " $path\$" "$scratch/contents" || fail "the package lacks $path"
    done
    if command -v apt-get >/dev/null; then
      apt-get install --simulate --no-download "$PWD/$deb" ||
        fail "the package's dependencies cannot be met on this machine"
    fi

    # Unpacked, and run from there the way a sysop runs it: from the board
    # directory, found on PATH, with no CONFIG.TG on PATH but the board's.
    root=$scratch/root
    dpkg-deb -x "$deb" "$root"
    kind=$(file -b "$root/usr/bin/morven")
    [[ $kind == ELF*executable*", stripped"* ]] ||
      fail "usr/bin/morven is not a stripped executable: $kind"
    gzip -t "$root/usr/share/man/man1/morven.1.gz"
    grep -qx 'License: MIT' "$root/usr/share/doc/morven/copyright" ||
      fail "usr/share/doc/morven/copyright does not name the licence"
    if command -v groff >/dev/null; then
      zcat "$root/usr/share/man/man1/morven.1.gz" |
        groff -man -Tutf8 -ww -z 2>"$scratch/man-warnings"
      [[ ! -s $scratch/man-warnings ]] ||
        fail "groff: $(cat "$scratch/man-warnings")"
    fi
    # The sample board, by the package's own make_board, as the README has
    # a sysop try Morven.
    board=$scratch/board
    "$root/usr/lib/morven/make_board" "$board" >/dev/null
    run_path=$root/usr/bin:/usr/bin:/bin
    [[ $(PATH=$run_path command -v morven) == "$root/usr/bin/morven" ]] ||
      fail "PATH does not find the unpacked morven"
    # Its /tmp, where it keeps dosemu2's lock roots, one of the check's where
    # a mount namespace can be had: no root is left in the machine's.
    own_tmp_in "$scratch"
    status=0
    (cd "$board" &&
      PATH=$run_path "${own_tmp[@]}" morven </dev/null >"$scratch/screen") ||
      status=$?
    cat "$scratch/screen"
    ((status == 0)) || fail "morven ended with exit code $status"
    grep -q '^Done!' "$scratch/screen" || fail "morven did not say Done!"
    for file in DATA/USERS.DBK LOGS/MORVEN.LOG; do
      [[ -s $board/$file ]] || fail "the run left no $file"
    done
    cmp -s "$board/DATA/USERS.DAT" "$board/DATA/USERS.DBK" &&
      fail "the run corrected nothing on a sample board"

    # The same files through cmake --install, into a prefix of its own.
    cmake --install "$build" --prefix "$scratch/prefix"
    [[ -x $scratch/prefix/bin/morven ]] || fail "no bin/morven installed"
    [[ -x $scratch/prefix/lib/morven/make_board ]] ||
      fail "no lib/morven/make_board installed"
    [[ -f $scratch/prefix/share/man/man1/morven.1.gz ]] ||
      fail "no share/man/man1/morven.1.gz installed"
    echo "package checked: $deb"
    ;;
  *)
    fail "usage: package.sh build|install VERSION"
    ;;
esac
