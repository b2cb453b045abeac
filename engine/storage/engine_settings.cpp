/*
 * Brings a settings record within the engine's limits, in place: texts are cut, extensions get
 * their dot, and sizes and counts are raised to their minimums. Just the filter threshold and the
 * read-lock count fall back on the previous record, which must therefore hold valid values itself.
 */
#include "engine/storage/engine_settings.h"

#include <algorithm>

namespace korvex {
namespace {

void CutShortText(std::string& text) {
  if (text.size() > 255) text.resize(255);
}

// The dot goes in before the cut, so the result never exceeds 255 characters. "dat" becomes
// ".dat", and an empty extension becomes ".".
void FixExtension(std::string& extension) {
  if (extension.empty() || extension[0] != '.') extension.insert(extension.begin(), '.');
  CutShortText(extension);
}

}  // namespace

void NormalizeEngineSettings(TEngineSettings& settings, const TEngineSettings& previous) {
  CutShortText(settings.EngineSignature);
  CutShortText(settings.LockFileName);
  for (std::string* extension :
       {&settings.TableDataExtension, &settings.TableIndexExtension, &settings.TableBlobExtension,
        &settings.TableDataBackupExtension, &settings.TableIndexBackupExtension,
        &settings.TableBlobBackupExtension, &settings.TableDataUpgradeExtension,
        &settings.TableIndexUpgradeExtension, &settings.TableBlobUpgradeExtension,
        &settings.TableDataTempExtension, &settings.TableIndexTempExtension, &settings.TableBlobTempExtension})
    FixExtension(*extension);
  // These limits only raise: 4096 becomes 8192, while 100000 stays, neither capped nor rounded.
  settings.MaxTableDataBufferSize = std::max(settings.MaxTableDataBufferSize, 8192);
  settings.MaxTableBlobBufferSize = std::max(settings.MaxTableBlobBufferSize, 8192);
  settings.MaxTableIndexBufferSize = std::max(settings.MaxTableIndexBufferSize, 32768);
  settings.MaxTableDataBufferCount = std::max(settings.MaxTableDataBufferCount, 16);
  settings.MaxTableIndexBufferCount = std::max(settings.MaxTableIndexBufferCount, 8);
  settings.MaxTableBlobBufferCount = std::max(settings.MaxTableBlobBufferCount, 32);
  if (settings.TableFilterIndexThreshhold > 100)
    settings.TableFilterIndexThreshhold = previous.TableFilterIndexThreshhold;
  if (settings.TableMaxReadLockCount == 0) settings.TableMaxReadLockCount = previous.TableMaxReadLockCount;
}

}  // namespace korvex
