/*
 * Turns a numeric error code into a readable message and into a coarse class number. Both lookups
 * scan a constant table from the top and stop at the first row whose inclusive range holds the
 * code. The two tables are independent: code 5 has a text but no class row, while 1500 falls in a
 * class band but has no text. The lookups also treat a miss differently, since the text lookup
 * builds a message from the number and the class lookup leaves the caller's variable alone.
 * Nothing here changes at run time, so the two functions can be called in either order.
 */
#include "support/failure_texts.h"

#include <array>
#include <string_view>

namespace velm::support {
namespace {

// One message for a span of codes. Most spans hold a single code, with the number written twice;
// 10001 to 10009 and 10340 to 10342 are real ranges that share one text.
struct TextRow {
  // Both ends are inclusive, so a row with first greater than last would match nothing. Codes stop
  // at 65535; a larger constant in the table would not compile, because brace initialisation
  // rejects the narrowing.
  std::uint16_t first, last;
  // A view that owns no characters. It stays valid because the rows are filled from string
  // literals, which live as long as the program; a row must not point at a temporary string.
  std::string_view text;
};

// The guillemets are code page 437 AEh and AFh.
#define LQ "\xAE"
// These are macros because the compiler joins adjacent literals, which it cannot do with named
// constants. Keeping each escape in its own literal also ends it there: a hex escape takes in as
// many hex digits as follow, so a text starting with a letter from A to F would otherwise be
// swallowed into it. Each mark is one byte, not UTF-8, so the output has to be shown in code page
// 437.
#define RQ "\xAF"

// The rows are not in strict numeric order: 10356 stands before 10110, and 10250 before 10245. A
// binary search would therefore miss entries unless the table were sorted first. No two ranges
// overlap at present, so order does not affect the result, but a new wide range placed above a
// narrower one would hide it. Some texts end in a blank and are returned with it, so code 2 and
// code 9903 give different strings although both report a missing file.
constexpr TextRow kTexts[] = {
    // DOS error codes.
    {1, 1, "Invalid DOS Function Number"},
    {2, 2, "File not found "},
    {3, 3, "Path not found "},
    {4, 4, "Too many open files "},
    {5, 5, "File access denied "},
    {6, 6, "Invalid file handle "},
    {7, 7, "Memory Control Block Destroyed"},
    {8, 8, "Not Enough Memory"},
    {9, 9, "Invalid Memory Block Address"},
    {10, 10, "Environment Scrambled"},
    {11, 11, "Bad Program EXE File"},
    {12, 12, "Invalid file access mode"},
    {13, 13, "Invalid Data"},
    {14, 14, "Unknown Unit"},
    {15, 15, "Invalid drive number "},
    {16, 16, "Cannot remove current directory"},
    {17, 17, "Cannot rename across drives"},
    {18, 18, "Disk Read/Write Error"},
    {19, 19, "Disk Write-Protected"},
    {20, 20, "Unknown Unit"},
    {21, 21, "Drive Not Ready"},
    {22, 22, "Unknown Command"},
    {23, 23, "Data CRC Error"},
    {24, 24, "Bad Request Structure Length"},
    {25, 25, "Seek Error"},
    {26, 26, "Unknown Media Type"},
    {27, 27, "Sector Not Found"},
    {28, 28, "Printer Out Of Paper"},
    {29, 29, "Disk Write Error"},
    {30, 30, "Disk Read Error"},
    {31, 31, "General Failure"},
    {32, 32, "Sharing Violation"},
    {33, 33, "Lock Violation"},
    {34, 34, "Invalid Disk Change"},
    {35, 35, "File Control Block Gone"},
    {36, 36, "Sharing Buffer Exceeded"},
    {50, 50, "Unsupported Network Request"},
    {51, 51, "Remote Machine Not Listening"},
    {52, 52, "Duplicate Network Name"},
    {53, 53, "Network Name NOT Found"},
    {54, 54, "Network BUSY"},
    {55, 55, "Device No Longer Exists On NETWORK"},
    {56, 56, "NetBIOS Command Limit Exceeded"},
    {57, 57, "Adapter Hardware ERROR"},
    {58, 58, "Incorrect Response From NETWORK"},
    {59, 59, "Unexpected NETWORK Error"},
    {60, 60, "Remote Adapter Incompatible"},
    {61, 61, "Print QUEUE FULL"},
    {62, 62, "No space For Print File"},
    {63, 63, "Print File Cancelled"},
    {64, 64, "Network Name Deleted"},
    {65, 65, "Network Access Denied"},
    {66, 66, "Incorrect Network Device Type"},
    {67, 67, "Network Name Not Found"},
    {68, 68, "Network Name Limit Exceeded"},
    {69, 69, "NetBIOS session limit exceeded"},
    {70, 70, "Filer Sharing temporarily paused"},
    {71, 71, "Network Request Not Accepted"},
    {72, 72, "Print or Disk File Paused"},
    {80, 80, "File Already Exists"},
    {82, 82, "Cannot Make Directory"},
    {83, 83, "Fail On Critical Error"},
    {84, 84, "Too Many Redirections"},
    {85, 85, "Duplicate Redirection"},
    {86, 86, "Invalid Password"},
    {87, 87, "Invalid Parameter"},
    {88, 88, "Network Device Fault"},
    {89, 89, "Function Not Supported By NETWORK"},
    {90, 90, "Required Component NOT Installed"},
    {94, 94, "EMS Memory Swap Error"},
    {98, 98, "Disk Full"},
    // Input/output errors of the run time.
    {100, 100, "Disk read error"},
    {101, 101, "Disk write error"},
    {102, 102, "File not assigned"},
    {103, 103, "File not open"},
    {104, 104, "File not open for input"},
    {105, 105, "File not open for output"},
    {106, 106, "Invalid numeric format"},
    // Critical errors (150 plus the device error number) and sharing.
    {150, 150, "Disk is write_protected"},
    {151, 151, "Unknown unit"},
    {152, 152, "Drive not ready"},
    {153, 153, "Unknown command"},
    {154, 154, "CRC error in data"},
    {155, 155, "Bad drive request structure length"},
    {156, 156, "Disk seek error"},
    {157, 157, "Unknown media type"},
    {158, 158, "Sector not found"},
    {159, 159, "Printer out of paper"},
    {160, 160, "Device write fault"},
    {161, 161, "Device read fault"},
    {162, 162, "Hardware Failure"},
    {163, 163, "Sharing Confilct"},
    // Run-time failures.
    {200, 200, "Division by zero "},
    {201, 201, "Range check error "},
    {202, 202, "Stack overflow error "},
    {203, 203, "Heap overflow error "},
    {204, 204, "Invalid pointer operation "},
    {205, 205, "Floating point overflow "},
    {206, 206, "Floating point underflow "},
    {207, 207, "Invalid floating point operation "},
    // Serial port and expanded-memory swapping.
    {390, 390, "Serial Port TIMEOUT"},
    {399, 399, "Serial Port NOT Responding"},
    {1008, 1008, "EMS Memory Swap Error "},
    // File-handle layer.
    {9900, 9900, "Invalid path name"},
    {9901, 9901, "Too many open files"},
    {9902, 9902, "Current directory is full"},
    {9903, 9903, "File not found"},
    {9904, 9904, "Invalid handle"},
    {9905, 9905, "Read request exceeds 64K bytes"},
    {9906, 9906, "Write request exceeds 64K bytes"},
    {9908, 9908, "Invalid access code"},
    // Indexed record files.
    {10000, 10000, "Page buffer is smaller than " LQ "MaxHeight" RQ},
    {10001, 10009, "Serious I/O error occurred while in save mode"},
    {10010, 10010, "File defect, that can be corrected by rebuild"},
    {10020, 10020, "Record length less than 22 or more than 2147483647 bytes"},
    {10030, 10030, "Insufficient memory for Fileblock descriptor"},
    {10040, 10040, "Insufficient memory for Fileblock descriptor"},
    {10050, 10050, "Invalid number of keys specified"},
    {10055, 10055, "Key length too long"},
    {10060, 10060, "Too many keys, or file read error"},
    {10070, 10070, "File read error"},
    {10075, 10075, "File write error"},
    {10080, 10080, "Fileblock not open"},
    {10090, 10090, "Insufficient memory to allocate Fileblock"},
    {10100, 10100, "Insufficient memory to allocate Fileblock"},
    {10356, 10356, "Insufficient memory to allocate Fileblock"},
    {10110, 10110, "Drive not ready"},
    {10120, 10120, LQ "PageSize" RQ " incompatible with Fileblock"},
    {10121, 10121, LQ "MaxKeyLen" RQ " too small"},
    {10125, 10125, "Passed key is too long"},
    {10130, 10130, "Record 0 must not be accessed"},
    {10135, 10135, "Record 0 must not be accessed"},
    {10140, 10140, "Access not possible, undefined error"},
    {10150, 10150, "Too less handles for flush in net"},
    {10160, 10160, "Fileblock not correctly closed"},
    {10164, 10164, "Invalid key number"},
    {10170, 10170, "Free record list corrupt"},
    {10180, 10180, "Attempt to repair Fileblock failed"},
    {10190, 10190, "Extend handle function requires DOS 3.3 or later"},
    {10191, 10191, "Insufficient memory for new file handle table"},
    {10192, 10192, "Unable to initialize new file handle table"},
    {10200, 10200, "No matching key found"},
    {10205, 10205, "Data record is currently locked"},
    {10210, 10210, "No key found and no larger keys available"},
    {10220, 10220, "Key to delete was not found"},
    {10230, 10230, "Cannot add duplicate key"},
    {10240, 10240, "No larger key found"},
    {10250, 10250, "No larger key found"},
    {10245, 10245, "No smaller key found"},
    {10260, 10260, "No smaller key found"},
    {10255, 10255, "Sequential access not allowed"},
    {10265, 10265, "Sequential access not allowed"},
    {10270, 10270, "No matching key and record number found"},
    {10280, 10280, "Index empty"},
    {10285, 10285, "Index empty"},
    {10303, 10303, "Out of workstation numbers"},
    {10305, 10305, "No access to log file"},
    {10310, 10310, "Network initialization error"},
    {10315, 10315, "Network exit error"},
    {10322, 10322, "Close of fileblock not possible because of a not removeable lock"},
    {10323, 10323, "Close of fileblock not possible because of a not removeable lock"},
    {10330, 10330, "Fileblock lock attempt failed"},
    {10332, 10332, "Fileblock readlock attempt failed"},
    {10335, 10335, "Record lock attempt failed"},
    {10337, 10337, "Insufficient memory for lock list"},
    {10340, 10342, "Fileblock unlock attempt failed"},
    {10345, 10345, "Record unlock attempt failed"},
    {10355, 10355, "A lock prevents the operation"},
    {10399, 10399, "A lock prevents the operation"},
    {10397, 10397, "A lock prevents the doing"},
    {10398, 10398, "Insufficient memory for linked lock list"},
    {10410, 10410, "Data file not found"},
    {10411, 10411, "Insufficient heap space for work buffers"},
    {10412, 10412, "Record section length exceeds 64K"},
    {10415, 10415, "Too much records"},
    {10420, 10420, "Relative position or scale invalid"},
    {10425, 10425, "Relative position or scale invalid"},
    {10430, 10430, "No repair in read only mode"},
    {10435, 10435, "Tree page greater than 16k"},
    {10440, 10440, "No creating of dialog file in read only mode"},
    {10445, 10445, "Invalid fileblock"},
    {10450, 10450, "Initialization already done"},
    {10455, 10455, "Initialization not yet done"},
    {10460, 10460, "Reorganization aborted"},
    {10465, 10465, ".SAV File already Exists !!"},
};

#undef LQ
#undef RQ

// A band of codes sharing one class. Bands can be much wider than the text rows: 9900 to 10999
// covers the file-handle and indexed-file codes in one row, including numbers that have no text of
// their own.
struct ClassRow {
  std::uint16_t first, last;
  // A category number compared for identity, not a severity scale; it has to fit in 0 to 255.
  std::uint8_t errorClass;
};

// First matching row wins. 1, 2 disk; 4 serial device; 5 memory;
// 10 network problem; 15 program problem; 50 file layer; 100 unrecoverable.
constexpr ClassRow kClasses[] = {
    {94, 94, 5},       {98, 98, 1},     {100, 105, 1},   {106, 106, 100},
    {150, 152, 1},     {153, 154, 100}, {155, 158, 1},   {159, 159, 4},
    {160, 161, 1},     {162, 162, 100}, {163, 163, 10},  {200, 200, 100},
    {201, 207, 5},     {390, 390, 4},   {399, 399, 4},   {1008, 1008, 5},
    {1009, 2000, 15},  {9900, 10999, 50},
};

}  // namespace

// Never returns an empty string: a code without a row, such as 0 or 81, gets a message built from
// its number. The result is a fresh string that the caller owns.
std::string ErrorText(std::uint16_t code) {
  for (const TextRow& row : kTexts) {
    // Copies the characters out of the table, so the caller can append to or change the message
    // without touching the row.
    if (code >= row.first && code <= row.last) return std::string(row.text);
  }
  std::string number = std::to_string(code);
  // Pads on the left to three characters: 81 becomes " 81" and 0 becomes "  0", while 9907 stays
  // as it is. The size test is needed because the subtraction is unsigned; with four or five
  // digits it would wrap to a huge count and the insert would throw.
  if (number.size() < 3) number.insert(0, 3 - number.size(), ' ');
  // The closing blank is part of the message, so code 81 gives "Unknown error # 81 " and 9907
  // gives "Unknown error #9907 ".
  return "Unknown error #" + number + " ";
}

// The result comes back through the reference, and a code outside the bands writes nothing. The
// caller must set errorClass beforehand, and that value then acts as the default: with 0 stored,
// code 5 leaves 0, while code 10230 falls in 9900 to 10999 and stores 50.
void ErrorClass(std::uint16_t code, std::uint8_t& errorClass) {
  for (const ClassRow& row : kClasses) {
    if (code >= row.first && code <= row.last) {
      errorClass = row.errorClass;
      // Leaving at the first hit is what gives earlier rows precedence; without it a later
      // overlapping band would overwrite the class.
      return;
    }
  }
}

}  // namespace velm::support
