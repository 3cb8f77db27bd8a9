/*
 * Writes each report as an HTML page and a JSON data file together. The collector calls write
 * through its callback once a recording's model is complete. write begins both files, renders
 * both, and commits them only if both writes succeeded.
 */
#include "decoder/front/report.h"

#include "decoder/front/report_model.h"

void Reports::write(report::Model& model) {
  // Both are begun before either is checked, so each refusal gets its own message.
  std::unique_ptr<ReplacingFile> html = html_.begin(model.start.name), json = json_.begin(model.start.name);
  if (html && json) {
    std::string page = report::page(model), facts = report::data(model);
    // Both renderings are written before either is checked. If either fails, that one is reported
    // and dropped, and neither is finished.
    html->write(page.data(), page.size());
    json->write(facts.data(), facts.size());
    // Both whole, or neither.
    if (!html->good()) {
      std::string reason = html->writeFailure();
      html_.writeFailed(std::move(html), reason);
    } else if (!json->good()) {
      std::string reason = json->writeFailure();
      json_.writeFailed(std::move(json), reason);
    } else {
      json_.finish(std::move(json));
      html_.finish(std::move(html));
    }
  }
}

Reports::Reports(std::ostream& errors, const CassetteFiles& files, std::filesystem::path folder,
                 TemporaryNamer temporaryName)
    : html_(errors, "report", ".html", folder, temporaryName),
      json_(errors, "report", ".json", folder, temporaryName),
      collector_(std::make_unique<report::Collector>(enabled, files, [this](report::Model& model) { write(model); })) {}

Reports::~Reports() = default;

TapeSink& Reports::take() { return collector_->take(); }
SignalSink& Reports::samples() { return collector_->samples(); }
TapeSink& Reports::tape() { return collector_->tape(); }
