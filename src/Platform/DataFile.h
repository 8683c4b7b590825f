// DataFile.h -- the one way a data file is read: a regular file of a bounded size, read whole
// into memory without blocking, and the one line that says a file could not be used.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What a file holds, which bounds its size.
enum class DataKind { kPicture, kSound, kFont, kEffect, kModel, kKeptProgram };

// The largest file of a kind that is read.
std::size_t MaxDataFileSize(DataKind kind);

// Why a file was not read: 0 when it was, a positive errno when it could not be opened or read,
// or one of these.
constexpr int kNotRegularFile = -1;
constexpr int kPastItsBound = -2;
constexpr int kChangedWhileRead = -3;
// The smallest refusal code (the range a reading process may send back).
constexpr int kLowestDataFileRefusal = kChangedWhileRead;

// Text for a refusal code.
const char* DataFileRefusal(int why);

// Opens path for reading (O_NONBLOCK, so a FIFO cannot block; no link is followed when
// followLinks is false) and checks that it is a regular file within its kind's bound; 0 and
// the open descriptor with its size, or why not (nothing stays open then).
int OpenDataFile(const std::string& path, DataKind kind, bool followLinks, int* fd, std::size_t* size);

// The whole file at path in bytes, checked as OpenDataFile checks it and read once; 0, or why
// not (bytes is left empty then).
int ReadDataFile(const std::string& path, DataKind kind, std::vector<unsigned char>* bytes,
                 bool followLinks = true);

// One line on stderr, once per path for the life of the process: "game: cannot <verb> <path>
// (<why>)", followed for a relative path by the working directory it was looked for in.
void ReportDataFile(const std::string& path, const char* verb, const char* why);
