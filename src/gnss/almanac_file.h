#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gnss/almanac_store.h"
#include "gnss/almanac_xml_tag_cache.h"
#include "gnss/xml_parser.h"
#include "platform/export.h"

// The almanac store's file, "alm.xml" in the data folder:
//   <HALVEX_Alm>
//     <GPS> <GLONAS> <Galileo> <BeiDou> <WAAS> <QZSS> <IRNSS> <LBand>, each always there,
//       one <Satellite prn="key"> (in LBand <Satellite SatId="name">) per record in key order,
//         one child per record field in field order, named after the field.
// Integers are decimal, reals are written so that they read back exactly
// (a file with six significant digits reads as well), texts are escaped.
// The reader compares names without regard to case and takes the keys from
// the children, not from the attributes.
namespace vrn::comm::vrn_gnss {

inline constexpr char kAlmanacFileName[] = "alm.xml";
inline constexpr char kAlmanacRootElement[] = "HALVEX_Alm";
// A file that could not be read is moved to its name with this added before a save replaces it.
inline constexpr char kAlmanacKeptAsideSuffix[] = ".bad";

// Fills a store from the file's elements, one record per "Satellite" element.
class SONDREL_API AlmanacXmlReader : public vrn::XmlExpatHybridParser {
 public:
  explicit AlmanacXmlReader(AlmanacStore& store);
  ~AlmanacXmlReader() override;

  // Forgets the section and the records still open, before a new file.
  void Reset();
  // 0 none, 1 "GPS", 2 "GLONAS", 3 "Galileo", 4 "BeiDou", 5 "WAAS", 6 "QZSS", 7 "IRNSS", 8 "LBand".
  int currentSection() const { return section_; }

 protected:
  bool OnStartElement(const Element& element) override;
  bool OnEndElement(const Element& element) override;

 private:
  struct OpenRecords;

  AlmanacXmlReader(AlmanacStore& store, std::shared_ptr<detail::AlmanacXmlTagCache> names);

  int section_ = 0;
  AlmanacStore& store_;
  std::shared_ptr<detail::AlmanacXmlTagCache> names_;  // the file's names in small letters
  std::unique_ptr<OpenRecords> open_;
};

class SONDREL_API AlmanacFileStore : public AlmanacStore {
 public:
  // The file is "alm.xml" in the data folder as it is at each load and save.
  AlmanacFileStore();
  // The file is the one given.
  explicit AlmanacFileStore(std::wstring path);
  ~AlmanacFileStore() override;

  // True loads, false saves; the result of either.
  bool LoadOrSave(bool load);
  // Adds the file's records to the store, replacing those of the same keys.
  // False when the file is missing or cannot be read to its end; the records
  // before the damage are kept, and a damaged file is moved aside at the next save.
  bool LoadFile();
  // Replaces the file with the store's records in one step; false when it
  // cannot, and the old file is then left as it was.
  bool SaveFile();
  std::wstring GetFilePath() const;

 private:
  std::wstring path_;     // empty: the data folder's file
  std::mutex fileMutex_;  // one load or save at a time
  AlmanacXmlReader reader_;
  bool keepAside_ = false;
};

}  // namespace vrn::comm::vrn_gnss
