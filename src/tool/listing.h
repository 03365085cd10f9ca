// The listing of an image: its tracks and the files of its volume, one line
// each in fixed columns, read without writing anything to disk.
#ifndef CDUNPACK_LISTING_H
#define CDUNPACK_LISTING_H

// Prints the listing of the open image on standard output: for an image
// that is no cue sheet, a line that says what it is; a heading and a line
// for each track, then a heading and a line for each volume entry.
// With other names asked for than the default ISO 9660 ones, a line ahead
// of the entries' heading says which names they take.
void print_listing(bool names_asked);

#endif
