// TImageLibIO.LoadURL: a picture downloaded into memory and loaded with
// content detection.
#include "imaging/core/ie_io_log.h"
#include "imaging/io/ie_io_thread.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/url_download.h"
#include "platform/rtl/streams.h"
#include "imaging/core/ie_streams.h"

void TImageLibIO::LoadURL(const std::string& address) {
  if (DeferCall()) {
    TIEIOThread::CreateText(this, address, &TImageLibIO::LoadURL);
    return;
  }
  TMemoryStream stream;
  TIEDownloadRequest request;
  request.Address = address;
  request.Proxy = ProxyAddress;
  request.ProxyUser = ProxyUser;
  request.ProxyPassword = ProxyPassword;
  request.SizeLimit = URLSizeLimit;
  request.AbortFlag = &FAborting;
  request.Sender = this;
  request.Progress = [this](TObject* sender, int per) { NotifyProgress(sender, per); };
  // A stale abort of an earlier operation must not end this one. The load of
  // what arrived runs its own frame; a failed download ends with the finish.
  TIOOperation op(*this, iosClear, false, nullptr);
  std::string contentKind, why;
  if (!DownloadURL(request, stream, contentKind, why)) {
    // Partial data is never loaded: what arrived may decode to half a picture.
    Refuse(KeptRefusalText(why.empty() ? "the download failed" : why));
    WriteIOLog("LoadURL " + request.Address + ": " + why);
    op.NotifyAtEnd(true);
    return;
  }
  stream.SetPosition(0);
  LoadStream(stream);
}
