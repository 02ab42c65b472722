// The joint transfer's line protocol on an established data connection: the client asks
// about files (FILE), makes and removes folders (MDIR, DELD), fetches (READ) and stores
// (OPEN) files in framed, optionally checksummed blocks and removes files (DELF), all
// as single names inside one base folder, until EXIT. Every line carries its code under
// the session's JKEY keys. Every file is opened beneath the base folder's root, so no
// link leads out of the shared or backup folder.
// Thread contract: only on the session's own thread, for a WORK_DOWNLOAD (RETM) or
// WORK_UPLOAD (STOM) order; the transfer buffer and file belong to that order.
#pragma once

struct FtpSession;
struct RootedPath;

// The order: data connection, the transfer block, the protocol, then "226 Transfer
// done(retm)" / "(stom)" or "426 Transfer done(retm:%d)" / "(stom :%d)" with the
// protocol's result, and the data connection closed.
void run_joint_order(FtpSession& session, bool upload);

// The protocol itself over the session's data connection, in `base`. 1 after EXIT;
// a negative code for the error that ended it.
[[nodiscard]] int run_joint_transfer(FtpSession& session, const RootedPath& base, bool upload);
