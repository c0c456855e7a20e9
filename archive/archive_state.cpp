/*
 * Defines the process-wide archive variables; the reset assigns fresh values, which also drops the
 * old packer, buffer and hooks.
 */
#include "archive/archive_state.h"

namespace velm {

std::uint16_t ArcStatus = kStatusOk;
CurrentArchiveState CurrentArchive;
RewriteState Rewrite;
ArchiveHooks Hooks;
bool bareMemberNames = false;

void ResetArchiveState() {
  ArcStatus = kStatusOk;
  CurrentArchive = CurrentArchiveState{};
  Rewrite = RewriteState{};
  Hooks = ArchiveHooks{};
  bareMemberNames = false;
}

}  // namespace velm
