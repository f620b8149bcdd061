/*
 * Pairs each embedded migration text with its version number and a description, and keeps a
 * SHA-256 pin under the same number in a second list, so a new migration needs an extern
 * declaration, an entry and a pin.
 */
#include "sql/plugin.h"

// Generated at build time from ui/src/db/migrations/*.sql, byte for byte.
namespace sqlbridge::embedded {
extern const char* const kMigration1;
extern const char* const kMigration2;
extern const char* const kMigration3;
extern const char* const kMigration4;
}  // namespace sqlbridge::embedded

namespace sqlbridge {

std::vector<plugins::Migration> lumeray_migrations() {
  return {
      {1, "initial_schema", embedded::kMigration1},
      {2, "segment_speaker_label", embedded::kMigration2},
      {3, "interviews", embedded::kMigration3},
      {4, "meeting_interview", embedded::kMigration4},
  };
}

const std::vector<PinnedChecksum>& pinned_checksums() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<PinnedChecksum> pinned = {
      {1, "60e0f51f75cab0148afaeb98d14fc3ee456fdd738c086a6c217b9c8a824b99ec"},
      {2, "b26bd664674ca11a57ba7e23b37794336176762301369484bde9f822607b6880"},
      {3, "ec00a4f0e031f350efb7a2ab3149cca251da0c6b4bb17dfbdab3ad6a31b42179"},
      {4, "b79aa74f57111706e824938cdb63c02837263a89067be5f5f929be01ab54a9ee"},
  };
  return pinned;
}

}  // namespace sqlbridge
