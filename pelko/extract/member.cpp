// The work on one member: the checks made while the central directory is
// read, finding and checking its local header, and extracting or testing it.
#include "pelko.h"
#include "extract/aes.h"
#include "extract/links.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

static const char skip_version_msg[] =
    "   skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n";
static const char bad_offset_msg[] = "file #%llu:  bad zipfile offset (%s):  %lld\n";

int store_member_info() {
    EntryInfo *e = G.current_entry;
    const CentralHeader &c = G.central_header;
    e->encrypted = c.general_flags & 1;
    e->has_data_descriptor = (c.general_flags >> 3) & 1;
    e->text_file = c.internal_attributes & 1;
    e->crc = c.file_crc;
    e->compressed_size = c.compressed_size;
    e->uncompressed_size = c.uncompressed_size;
    e->text_mode = G.opt_text == 0 ? 0 : G.opt_text == 1 ? e->text_file : 1;

    unsigned version = c.version_needed[0];
    if (c.version_needed[1] == 2) {
        if (version > 42) {
            if (!G.opt_quiet)
                message(msg_warning, skip_version_msg, shown(G.filename), "VMS", version / 10,
                        version % 10, 4u, 2u);
            return 0;
        }
        if (!G.opt_test && G.overwrite_mode != 1) {
            message(msg_warning, "\n%s:  stored in VMS format.  Extract anyway? (y/n) ",
                    shown(G.filename));
            G.answer[0] = 0;
            read_answer_line(G.answer, sizeof G.answer);
            if (G.answer[0] != 'y' && G.answer[0] != 'Y') return 0;
        }
    } else if (version > highest_supported_version()) {
        unsigned highest = highest_supported_version();
        if (!G.opt_quiet)
            message(msg_warning, skip_version_msg, shown(G.filename), "PK", version / 10,
                    version % 10, highest / 10, highest % 10);
        return 0;
    }

    unsigned method = c.compression_method;
    if (!member_method_supported(method, G.extra_field, c.extra_length, &method)) {
        if (!G.opt_quiet) {
            const MethodRow *row = method_row(method);
            if (row && row->skip_name)
                message(msg_warning, "   skipping: %-22s  `%s' method not supported\n",
                        shown(G.filename), row->skip_name);
            else
                message(msg_warning, "   skipping: %-22s  unsupported compression method %u\n",
                        shown(G.filename), method);
        }
        return 0;
    }

    free(e->central_name);
    e->central_name = strdup(G.filename);
    if (!e->central_name)
        message(msg_warning, "%s:  warning, no memory for comparison with local header\n",
                shown(G.filename));
    mapattr();
    e->disk_start = c.disk_number_start;
    e->offset = c.local_header_offset;
    return 1;
}

// Claims the bytes of the member whose local header was just read, from
// the header to the end of its data: 1, or 0 (reported) when they overlap
// the central directory or the bytes of members read before.
static int claim_span(const EntryInfo *e, uint64_t member_number) {
    const LocalHeader &l = G.local_header;
    uint64_t start = (uint64_t)archive_position(e->offset);
    uint64_t end = start + LOCAL_HEADER_SIZE + l.filename_length + l.extra_length;
    // A recovered member whose end its decode is to find claims its data
    // once that end is known.
    uint64_t data = recovery_end_pending() ? 0 : e->compressed_size;
    end = data > UINT64_MAX - end ? UINT64_MAX : end + data;
    MemberSpan other;
    int claim = claim_member_span(start, end, &other);
    if (claim == SPAN_CLAIMED) return 1;
    message(
        msg_warning,
        "error:  %s (file #%llu):  bytes %s-%s overlap %s (bytes %s-%s),\n"
        "         skipping this member\n",
        shown(e->central_name ? e->central_name : G.filename), (unsigned long long)member_number,
        fzofft((zoff_t)start, nullptr, "u"), fzofft((zoff_t)(end - 1), nullptr, "u"),
        claim == SPAN_OVERLAPS_DIRECTORY ? "the central directory" : "members read before",
        fzofft((zoff_t)other.start, nullptr, "u"), fzofft((zoff_t)(other.end - 1), nullptr, "u"));
    return 0;
}

// Without a data descriptor the local header repeats the central entry's
// sizes and CRC; where it does not, the central values are the ones used.
static void report_local_mismatch(const char *field, const char *local, const char *central,
                                  int *error) {
    message(msg_warning,
            "%s:  mismatching \"local\" %s (%s),\n"
            "         continuing with \"central\" %s (%s)\n",
            shown(G.filename), field, local, field, central);
    merge_level(error, RC_WARN);
}

static void prefer_central_values(const EntryInfo *e, int *error) {
    LocalHeader &l = G.local_header;
    if (l.compressed_size != e->compressed_size) {
        report_local_mismatch("compressed size", fzofft((zoff_t)l.compressed_size, nullptr, "u"),
                              fzofft((zoff_t)e->compressed_size, nullptr, "u"), error);
        l.compressed_size = e->compressed_size;
        G.work.in.compressed_unread = unread_for_size(l.compressed_size);
    }
    if (l.uncompressed_size != e->uncompressed_size) {
        report_local_mismatch("uncompressed size",
                              fzofft((zoff_t)l.uncompressed_size, nullptr, "u"),
                              fzofft((zoff_t)e->uncompressed_size, nullptr, "u"), error);
        l.uncompressed_size = e->uncompressed_size;
    }
    if ((uint32_t)l.file_crc != (uint32_t)e->crc) {
        char local_crc[12], central_crc[12];
        snprintf(local_crc, sizeof local_crc, "%08lx", (unsigned long)(uint32_t)l.file_crc);
        snprintf(central_crc, sizeof central_crc, "%08lx", (unsigned long)(uint32_t)e->crc);
        report_local_mismatch("CRC", local_crc, central_crc, error);
        l.file_crc = e->crc;
    }
}

static int read_signature() { return readbuf((char *)G.signature, 4) == 4; }
static int is_local_sig() { return memcmp(G.signature, local_hdr_sig, 4) == 0; }

// The local header signature at the member's offset, found again with the
// other extra_bytes when the first member (or one after such a change)
// lacks it: 1 with the input after the signature, or 0 with the level in
// *level. A retry that finds it leaves RC_ERR in *error.
static int find_local_header(const EntryInfo *e, uint64_t member_number,
                             zoff_t *previous_extra_bytes, int *error, int *level) {
    zoff_t request = archive_position(e->offset);
    if (request < 0) {
        message(msg_warning, "error [%s]:  attempt to seek before beginning of zipfile\n%s",
                shown(G.archive_name ? G.archive_name : ""), seek_advice_text());
        if (member_number == 1 && G.extra_bytes != 0) {
            message(msg_warning, "  (attempting to re-compensate)\n");
            *error = RC_ERR;
            *previous_extra_bytes = G.extra_bytes;
            G.extra_bytes = 0;
            request = e->offset;
            if (request < 0) {
                message(msg_warning, "error [%s]:  attempt to seek before beginning of zipfile\n%s",
                        shown(G.archive_name ? G.archive_name : ""), seek_advice_text());
                *level = RC_BADERR;
                return 0;
            }
        } else {
            *level = RC_BADERR;
            return 0;
        }
    }
    if (seek_block(request) != 0) {
        zoff_t block = request - request % INPUT_BUFFER_SIZE;
        message(msg_warning, bad_offset_msg, (unsigned long long)member_number, "lseek",
                (long long)block);
        *level = RC_BADERR;
        return 0;
    }
    if (!read_signature()) {
        message(msg_warning, bad_offset_msg, (unsigned long long)member_number, "EOF",
                (long long)request);
        *level = RC_BADERR;
        return 0;
    }
    if (!is_local_sig()) {
        message(msg_warning, bad_offset_msg, (unsigned long long)member_number, "local header sig",
                (long long)request);
        *error = RC_ERR;
        if ((member_number == 1 && G.extra_bytes != 0) ||
            (G.extra_bytes == 0 && *previous_extra_bytes != 0)) {
            message(msg_warning, "  (attempting to re-compensate)\n");
            if (G.extra_bytes != 0) {
                *previous_extra_bytes = G.extra_bytes;
                G.extra_bytes = 0;
            } else {
                G.extra_bytes = *previous_extra_bytes;
            }
            int r = seek_zipf(e->offset);
            if (r == RC_BADERR) {
                *level = RC_BADERR;
                return 0;
            }
            if (r != 0 || !read_signature()) {
                message(msg_warning, bad_offset_msg, (unsigned long long)member_number, "EOF",
                        (long long)archive_position(e->offset));
                *level = RC_BADERR;
                return 0;
            }
            if (!is_local_sig()) {
                message(msg_warning, bad_offset_msg, (unsigned long long)member_number,
                        "local header sig", (long long)archive_position(e->offset));
                *level = RC_BADERR;
                return 0;
            }
        } else {
            *level = RC_ERR;
            return 0;
        }
    }

    return 1;
}

// The local header with its name and extra field: 1, or 0 with the level in
// *level. The string readers' warnings go to *error.
static int read_local_header(uint64_t member_number, int *error, int *level) {
    int r = process_local_file_hdr();
    if (r) {
        message(msg_warning | msg_fresh_line, "file #%llu:  bad local header\n",
                (unsigned long long)member_number);
        *level = r > *error ? r : *error;
        return 0;
    }
    G.filename[0] = 0;  // an empty local name must not inherit the last path
    r = do_string(G.local_header.filename_length, DS_FN_L);
    merge_level(error, r);
    if (r > RC_WARN) {
        message(msg_warning, "%s:  bad filename length (%s)\n", shown(G.filename), "local");
        *level = *error;
        return 0;
    }
    free(G.extra_field);
    G.extra_field = nullptr;
    r = do_string(G.local_header.extra_length, EXTRA_FIELD);
    merge_level(error, r);
    if (r > RC_WARN) {
        message(msg_warning, "%s:  bad extra field length (%s)\n", shown(G.filename), "local");
        *level = *error;
        return 0;
    }
    return 1;
}

// The central name stands: a different local name is reported (unless the
// central one came from a Unicode Path block). The central copy is freed.
static void settle_name(EntryInfo *e, int *error) {
    if (!e->central_name) return;
    // A central name taken from a Unicode Path block is the better form
    // of the same name, whether or not the local header has that block.
    if (strcmp(e->central_name, G.filename) != 0 && e->unicode_path_name) {
        strncpy(G.filename, e->central_name, FILENAME_MAX_LEN - 1);
        G.filename[FILENAME_MAX_LEN - 1] = 0;
    } else if (strcmp(e->central_name, G.filename) != 0) {
        message(msg_warning,
                "%s:  mismatching \"local\" filename (%s),\n"
                "         continuing with \"central\" filename version\n",
                shown(e->central_name), fnfilter(G.filename, FNFILTER_AREA2, FNFILTER_SIZE));
        strncpy(G.filename, e->central_name, FILENAME_MAX_LEN - 1);
        G.filename[FILENAME_MAX_LEN - 1] = 0;
        merge_level(error, RC_WARN);
    }
    free(e->central_name);
    e->central_name = nullptr;
}

// A stored member's sizes must agree (less the encryption header); the
// compressed one is trusted when they do not.
static void check_stored_sizes(EntryInfo *e, int *error) {
    if (G.local_header.compression_method != 0) return;
    uint64_t csize = G.local_header.compressed_size;
    uint64_t expected = size_without_encryption_header(csize, e->encrypted);
    if (G.local_header.uncompressed_size == expected) return;
    message(msg_warning,
            "%s:  ucsize %s <> csize %s for STORED entry\n"
            "         continuing with \"compressed\" size value\n",
            shown(G.filename), fzofft((zoff_t)G.local_header.uncompressed_size, nullptr, "u"),
            fzofft((zoff_t)expected, nullptr, "u"));
    G.local_header.uncompressed_size = expected;
    e->uncompressed_size = expected;
    merge_level(error, RC_WARN);
}

int locate_member(uint64_t member_number, zoff_t *previous_extra_bytes, int *level) {
    EntryInfo *e = G.current_entry;
    int error = RC_OK;
    *level = RC_OK;
    G.work.in.decrypting = 0;  // until this member's password fits
    if (!find_local_header(e, member_number, previous_extra_bytes, &error, level))
        return LOCATE_SKIP;
    if (!read_local_header(member_number, &error, level)) return LOCATE_SKIP;
    if (!claim_span(e, member_number)) {
        free(e->central_name);
        e->central_name = nullptr;
        *level = RC_BADERR;
        return LOCATE_SKIP;
    }
    settle_name(e, &error);
    prefer_central_values(e, &error);
    check_stored_sizes(e, &error);
    *level = error;
    if (!e->encrypted) return LOCATE_OK;
    int r = decrypt(G.opt_password);
    if (r == 0) return LOCATE_OK;
    if (r == 1) return LOCATE_BAD_PASSWORD;
    merge_level(level, r);
    return LOCATE_NO_PASSWORD;
}

// Copies a stored member from the input buffer through the window to flush.
static int copy_stored(MemberWork *w) {
    uch *window = w->dec.window;
    MemberInput &in = w->in;
    MemberOutput &out = w->out;
    out.ptr = window;
    out.count = 0;
    int result = 0;
    for (;;) {
        if (in.count > 0) {
            uint64_t n = (uint64_t)in.count;
            uint64_t room = WINDOW_SIZE - out.count;
            if (n > room) n = room;
            memcpy(out.ptr, in.ptr, n);
            in.ptr += n;
            in.count -= (int)n;
            out.ptr += n;
            out.count += n;
        } else {
            in.count = 0;
            int b = readbyte(w);
            if (b < 0) break;
            *out.ptr++ = (uch)b;
            out.count++;
        }
        if (out.count == WINDOW_SIZE) {
            result = flush(w, window, out.count, 0);
            out.ptr = window;
            out.count = 0;
            if (result || out.disk_full) return result;
        }
    }
    if (out.count) result = flush(w, window, out.count, 0);
    out.ptr = window;
    out.count = 0;
    return result;
}

static void report_decompress_error(const MemberWork *w, const char *reason, const char *method) {
    if (G.opt_quiet)
        message(msg_warning, "  error:  %s%s %s\n", reason, method, shown(w->m.filename));
    else
        message(msg_warning, "\n  error:  %s%s\n", reason, method);
}

// Per-member state of the decompressors, the output sink and the CRC.
static void begin_member(MemberWork *w) {
    w->dec.shrink_bits = 0;
    w->dec.shrink_bit_count = 0;
    w->dec.shrink_eof = 0;
    w->out.disk_full = 0;
    w->out.new_member = 1;
    w->out.crc = 0;
}

// Where the member's data goes: nowhere (-t, with its progress line),
// standard output, or a new file. 0, or 1 when the file cannot be created.
static int open_member_output(MemberWork *w) {
    if (G.opt_test) {
        if (!G.opt_quiet) message(0, "%8sing: %-22s  %s%s", "test", shown(w->m.filename), "", "");
        return 0;
    }
    if (G.opt_to_stdout) {
        w->out.file = stdout;
        return 0;
    }
    if (w->m.entry.symlink) return begin_link_output();
    return open_outfile(w, w->m.filename);
}

// The progress line of an extraction.
static void announce_member(const MemberWork *w, unsigned method) {
    if (G.opt_test || G.opt_quiet) return;
    const MethodRow *row = method_row(method);
    const char *verb = row && row->verb ? row->verb : "extract";
    const char *label = "";
    if (G.opt_text == 1) {
        if (method == 0 && w->m.entry.uncompressed_size == 0)
            label = "[empty] ";
        else
            label = w->m.entry.text_file ? "[text]  " : "[binary]";
    }
    message(0, "%8sing: %-22s  %s%s", verb, shown(w->m.filename), label,
            G.opt_to_stdout ? "\n" : "");
}

enum { METHOD_UNKNOWN = -1 };

// explode's result 5: it needed more compressed bytes than the entry has
// (an error) or fewer (a warning). Returns the level.
static int report_explode_size(const MemberWork *w) {
    const EntryInfo *e = &w->m.entry;
    zoff_t used = w->dec.used_compressed;
    int warn = (uint64_t)used <= e->compressed_size;
    message(msg_warning,
            "%s  %s:  %s bytes required to uncompress to %s bytes;\n"
            "    %s      supposed to require %s bytes%s%s%s\n",
            G.opt_quiet ? "" : "\n", warn ? "warning" : "error", fzofft(used, nullptr, nullptr),
            fzofft((zoff_t)e->uncompressed_size, nullptr, "u"), warn ? "  " : "",
            fzofft((zoff_t)e->compressed_size, nullptr, "u"), G.opt_quiet ? " [" : "",
            G.opt_quiet ? shown(w->m.filename) : "", G.opt_quiet ? "]" : ".");
    return warn ? RC_WARN : RC_ERR;
}

// The output went past the member's declared size: the sink took the bytes
// up to it and stopped the decompressor, as damaged data.
static void report_beyond_size(const MemberWork *w, const char *method) {
    const char *size = fzofft((zoff_t)w->m.entry.uncompressed_size, nullptr, "u");
    if (G.opt_quiet)
        message(msg_warning,
                "  error:  invalid compressed data to %s %s (more than the %s bytes declared)\n",
                method, shown(w->m.filename), size);
    else
        message(msg_warning,
                "\n  error:  invalid compressed data to %s (more than the %s bytes declared)\n",
                method, size);
}

// The stream asked for a larger dictionary or window than allowed: refused,
// so that no stream takes what memory it likes.
static void report_over_limit(const MemberWork *w, const MethodRow *row) {
    const char *limit = row->limit_text ? row->limit_text : "window";
    if (G.opt_quiet)
        message(msg_warning, "  error:  %s%s %s (more than the %s allowed)\n",
                decode_results[DECODE_OVER_LIMIT].reason, row->decoder_name, shown(w->m.filename),
                limit);
    else
        message(msg_warning, "\n  error:  %s%s (more than the %s allowed)\n",
                decode_results[DECODE_OVER_LIMIT].reason, row->decoder_name, limit);
}

// The one judgement of every decoder's result, with its message: the
// member's level. Up to RC_WARN the data came out whole; any level above
// means it did not (damaged data, no memory, a dictionary over the limit,
// output past the declared size, a write error), and then nothing may take
// the member's name. raw is the decoder's own result.
static int decompressor_level(const MemberWork *w, const MethodRow *row, int raw) {
    DecodeResult result = decode_result(row, raw);
    const DecodeResultRow &judged = decode_results[result];
    switch (result) {
    case DECODE_OK: return RC_OK;
    case DECODE_OUTPUT_FAILED:
        // The sink's write errors: reported there and by verify_member.
        return raw;
    case DECODE_OUT_OF_STEP: return report_explode_size(w);
    case DECODE_BEYOND_SIZE: report_beyond_size(w, row->decoder_name); return judged.level;
    case DECODE_OVER_LIMIT: report_over_limit(w, row); return judged.level;
    default: report_decompress_error(w, judged.reason, row->decoder_name); return judged.level;
    }
}

int decode_stored(MemberWork *w, unsigned) { return copy_stored(w); }

// The member's data through the decoder of its method: its level from
// decompressor_level, or METHOD_UNKNOWN (reported). A member that the walk
// of the local headers found without knowing its end has it settled here,
// where its one decode stopped: the end of the file within it is reported
// by the walk as a truncated member instead of the decoder's error.
static int decompress_member(MemberWork *w, unsigned method) {
    const MethodRow *row = method_row(method);
    if (!row || !row->decode || !row->decoder_name) {
        message(msg_warning, "%s:  unknown compression method\n", shown(w->m.filename));
        return METHOD_UNKNOWN;
    }
    int raw = row->decode(w, method);
    if (!recovery_end_pending()) return decompressor_level(w, row, raw);
    int settled = recovery_settle_member(raw == 0);
    if (settled > 0) return RC_ERR;
    return decompressor_level(w, row, raw);
}

// The file of an extracted member: one whose data came out whole takes its
// name (a bad CRC included); otherwise the partial file goes and whatever
// stood under the name stays. 0, or commit_outfile's result when the name
// could not be given.
static int close_member_output(MemberWork *w, int data_whole) {
    if (G.opt_test || G.opt_to_stdout) return 0;
    if (collecting_link(w)) return 0;  // made, if at all, after its CRC is checked
    if (!data_whole) {
        discard_outfile(w);
        return 0;
    }
    return commit_outfile(w);
}

// After the data: a write error, the decompressor's level, the
// authentication code of an AES member, the CRC (which AE-2 does not
// store) and, with -t, the compressed extra-field blocks. Returns the
// member's level.
static int verify_member(MemberWork *w, int result) {
    const char *name = w->m.filename;
    if (w->out.disk_full) {
        // With 1 the user chose to go on after the write error.
        message(msg_warning | msg_fresh_line,
                G.opt_to_stdout
                    ? "warning:  %s is probably truncated\n"
                    : "warning:  %s not extracted (write error), partial file removed\n",
                shown(name));
        // The member is lost either way: a write error, whether or not the
        // run goes on after it.
        return RC_DISK;
    }
    if (result > RC_WARN) return result;
    if (!w->code_matches) {
        if (G.opt_quiet) message(msg_warning, "%-22s ", shown(name));
        message(msg_warning, " bad AES authentication code\n");
        return RC_ERR;
    }
    if ((!w->aes || w->aes == 2) && (uint32_t)w->out.crc != (uint32_t)w->m.local.file_crc) {
        if (G.opt_quiet) message(msg_warning, "%-22s ", shown(name));
        message(msg_warning, " bad CRC %08lx  (should be %08lx)\n",
                (unsigned long)(uint32_t)w->out.crc, (unsigned long)(uint32_t)w->m.local.file_crc);
        if (w->m.entry.encrypted) message(msg_warning, "    (may instead be incorrect password)\n");
        return RC_ERR;
    }
    if (G.opt_test) {
        if (w->m.extra_field && w->m.local.extra_length)
            merge_level(&result,
                        check_extra_blocks(name, w->m.extra_field, w->m.local.extra_length));
        else if (!G.opt_quiet)
            message(0, " OK\n");
    } else if (!G.opt_quiet && result == 0) {
        message(0, "\n");
    }
    return result;
}

void drop_member_facts(MemberWork *w) {
    free(w->m.extra_field);
    w->m.extra_field = nullptr;
    free(w->m.filenote);
    w->m.filenote = nullptr;
}

// The record is done with its member and ready for the next.
static void end_member_work(MemberWork *w) {
    drop_member_facts(w);
    limit_member_output(w, NO_OUTPUT_LIMIT);
}

void abandon_member(MemberWork *w) {
    discard_outfile(w);
    end_member_work(w);
}

void take_member_facts(MemberWork *w) {
    MemberFacts &m = w->m;
    drop_member_facts(w);
    memcpy(m.filename, G.filename, sizeof m.filename);
    m.entry = *G.current_entry;
    m.entry_ref = G.current_entry;
    m.local = G.local_header;
    // The file's date is reckoned here, where the zone is the main thread's.
    m.has_date = 0;
    if (!G.opt_test && !G.opt_to_stdout && G.opt_no_times < 2) {
        DateStamp ds;
        int64_t t = member_date(&ds);
        m.has_date = ResolveFileDate(&ds, t, &m.date_seconds, &m.date_nanoseconds) ? 1 : -1;
    }
    // The local extra field and the filenote go with the work.
    m.extra_field = G.extra_field;
    G.extra_field = nullptr;
    long slot = (long)(G.current_entry - G.entry_batch);
    if (G.opt_filenotes && slot >= 0 && slot < ENTRY_BATCH_SIZE) {
        m.filenote = G.filenotes[slot];
        G.filenotes[slot] = nullptr;
    }
}

int prepare_member(MemberWork *w) {
    take_member_facts(w);
    w->output_failed = 0;
    // The central directory's size (after zip64; for a stored member the
    // one its compressed size gives) bounds what the member may produce.
    limit_member_output(w, w->m.entry.uncompressed_size);
    if (!open_member_output(w)) return 0;
    end_member_work(w);
    return RC_DISK;
}

void work_on_member(MemberWork *w) {
    begin_member(w);
    // A WinZip AES member holds the data of its real method.
    w->aes = aes_member_pending(w) ? (aes_member_has_crc(w) ? 2 : 1) : 0;
    defer_leftover_input(&w->in);
    unsigned method = w->aes ? aes_member_method(w) : w->m.local.compression_method;
    announce_member(w, method);
    w->data_level = decompress_member(w, method);
    // The authentication code, checked over all of the data.
    w->code_matches = w->aes ? aes_member_end(w) == 0 : 1;
    // The file's metadata goes with its data: whole data, and only whole
    // data, takes the member's name at its finish.
    if (w->data_level != METHOD_UNKNOWN && w->data_level <= RC_WARN && !w->out.disk_full &&
        !G.opt_test && !G.opt_to_stdout && !collecting_link(w))
        close_outfile(w);
    undefer_input(&w->in);
}

int finish_member(MemberWork *w) {
    int result = w->data_level;
    if (w->output_failed) {
        // Standard output failed in the member's turn: as where the data
        // were written at once.
        report_standard_output_error();
        w->out.disk_full = 2;
    }
    if (result == METHOD_UNKNOWN) {
        // Nothing was written for it: whatever the name held stays.
        if (!G.opt_test && !G.opt_to_stdout) discard_outfile(w);
        result = RC_WARN;
    } else {
        int committed = close_member_output(w, result <= RC_WARN && !w->out.disk_full);
        if (committed)
            result = committed == COMMIT_NAME_TAKEN    ? RC_WARN
                     : committed == COMMIT_DIR_CHANGED ? RC_ERR
                                                       : RC_DISK;
        else
            result = finish_link_output(verify_member(w, result));
    }
    end_member_work(w);
    return result;
}

int process_member() {
    MemberWork *w = &G.work;
    int r = prepare_member(w);
    if (r) {
        // The decryptor of an AES member not worked on is ended with it.
        aes_member_discard();
        return r;
    }
    if (!aes_member_pending(w)) aes_member_discard();
    work_on_member(w);
    return finish_member(w);
}
