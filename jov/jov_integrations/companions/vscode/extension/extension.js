// Reports the integrated terminal's cursor position to Orvane Yelm.
exports.activate = function () {};
exports.deactivate = function () {};
