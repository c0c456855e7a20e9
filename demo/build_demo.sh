#!/usr/bin/env bash
# Builds the demo library and the demo update program from the snippets,
# manifest.tsv and families.tsv beside this script:
#   build_demo.sh BIN_DIR OUT_DIR
# OUT_DIR/library/   the library as a user has it before the update
# OUT_DIR/payload.vlm the snippets the update brings
# OUT_DIR/velm9611   velmupd with the payload appended
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
out=$2
vlm="$bin/vlm"
rm -rf "$out/library" "$out/payload.vlm" "$out/velm9611" "$out/stage"
mkdir -p "$out/library" "$out/stage"

# Titles of the topic archives a user's library starts with.
title_of() {
  case "$1" in
    CRT.VLM) echo "CRT ROUTINES" ;;
    SORTING.VLM) echo "SORTING ROUTINES" ;;
    STRINGS.VLM) echo "STRING HANDLING ROUTINES" ;;
    MISC.VLM) echo "ANYTHING NOT OTHERWISE CLASSIFIED" ;;
    *) echo "UNTITLED" ;;
  esac
}

declare -A libcount
paycount=0
payload_title="VELM UPDATE NOVEMBER 1996"

# add SOURCE ARCHIVE MEMBER-NUMBER [VLM-OPTIONS...], with $category,
# $subject, $author and $keywords set.
add() {
  local source=$1 archive=$2 number=$3
  shift 3
  local member
  member=$(printf '%04d.PAS' "$number")
  cp "$source" "$out/stage/$member"
  # The snippets carry the date of the update they came with.
  touch -d "1996-11-15 12:00:00" "$out/stage/$member"
  "$vlm" a "$archive" "$out/stage/$member" --text --category "$category" \
    --subject "$subject" --author "$author" --keywords "$keywords" "$@" >/dev/null
  rm -f "$out/stage/$member"
}

while IFS=$'\t' read -r file where subject author keywords key; do
  [[ -z "$file" || "$file" == \#* ]] && continue
  topic=${file%%/*}
  category="$topic.VLM"
  case "$where" in
    lib|both|lib-withdrawn)
      n=$(( ${libcount[$category]:-0} + 1 ))
      libcount[$category]=$n
      extra=(--title "$(title_of "$category")")
      [ -n "$key" ] && extra+=(--key "$key")
      add "$here/snippets/$file" "$out/library/$category" "$n" "${extra[@]}"
      ;;
  esac
  case "$where" in
    pay|both)
      paycount=$((paycount + 1))
      add "$here/snippets/$file" "$out/payload.vlm" "$paycount" --title "$payload_title"
      ;;
  esac
done < "$here/manifest.tsv"

# The families: routines written once for many types, bases, keys or
# polynomials, enough of them that the merge stands on the screen for a
# while. Each instance is a snippet of its own in the update.
while IFS=$'\t' read -r template subject_of author keywords_of instances; do
  [[ -z "$template" || "$template" == \#* ]] && continue
  category="${template%%/*}.VLM"
  body=$(<"$here/snippets/$template")
  IFS='|' read -ra list <<<"$instances"
  for instance in "${list[@]}"; do
    IFS='^' read -ra field <<<"$instance"
    text=$body subject=$subject_of keywords=$keywords_of
    for i in "${!field[@]}"; do
      mark="@$((i + 1))@"
      text=${text//"$mark"/"${field[$i]}"}
      subject=${subject//"$mark"/"${field[$i]}"}
      keywords=${keywords//"$mark"/"${field[$i]}"}
    done
    printf '%s\n' "$text" >"$out/stage/instance"
    paycount=$((paycount + 1))
    add "$out/stage/instance" "$out/payload.vlm" "$paycount" --title "$payload_title"
  done
done < "$here/families.tsv"
rm -f "$out/stage/instance"

# Libraries copied from old media often carry lower-case names: the update
# must find and rewrite this one in place.
mv "$out/library/STRINGS.VLM" "$out/library/strings.vlm"
rmdir "$out/stage"
"$vlm" bundle "$bin/velmupd" "$out/payload.vlm" "$out/velm9611" >/dev/null
