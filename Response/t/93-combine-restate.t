# Response::Inventory::combine and respeval --combine: an NRL sensor and
# datalogger combined into one channel, read back, evaluate at the stated
# sensitivity's frequency to the stated sensitivity; the options and the
# refusals.  Documents with restated sensitivities (restate_sensitivity).  The values against the product of the sources' stages are the
# library's tests (tests/test_combine.cpp).
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(write_file croaked run_respeval tmpdir);
use Response;
use Response::Inventory;

my $data = RespTest::test_data();
my $sensor = "$data/resp/RESP.XX.NS007..BHZ.CMG3T.120.1500";
my $datalogger = "$data/resp/RESP.XX.NR001..LHZ.130.1.1";

# A combined document read back: its response and its listed epoch.
sub read_back {
    my ($text) = @_;
    my $path = write_file($text, 'combined-' . (0 + rand 1e9) . '.resp');
    my ($e) = Response::Inventory->open($path)->epochs;
    return (Response::get_response_from_file($path), $e);
}

for my $case ([undef, 0.05], [0.2, 0.2]) {
    my ($f, $want) = @$case;
    my $text = Response::Inventory::combine($sensor, $datalogger, code => 'XX.NS007.00.LHZ', start => '2006-01-01',
        format => 'resp', defined $f ? (sensitivity_frequency => $f) : ());
    my ($r, $e) = read_back($text);
    is($e->code, 'XX.NS007.00.LHZ', 'the code given');
    is($e->start, '2006-01-01T00:00:00', 'the start given');
    is($e->end, 'open', 'an open end');
    is($e->sensitivity_frequency, $want, 'sensitivity frequency ' . ($f // 'by default'));
    my ($amp) = $r->eval($want);
    ok(abs($amp / $e->sensitivity - 1) < 1e-14, "the sensitivity is the response at $want Hz")
        or diag("$amp vs " . $e->sensitivity);
    # 14 stages: the sensor's poles and zeros, the datalogger's 15 but its placeholder
    my @g = $r->groups;
    is(scalar @g, 15, 'the sensor\'s stage and the datalogger\'s but its placeholder');
    is(scalar(() = $g[0]->params->poles), 10, 'the sensor first: 5 poles, real and imaginary');
}

{
    my $out = tmpdir() . '/combined.resp';
    is(Response::Inventory::combine($sensor, $datalogger, code => 'XX.A..LHZ', format => 'resp', output => $out),
       1, 'into a file');
    ok(-s $out, 'the file written');
}

my @refused = (
    [[], qr/\AUsage: Response::Inventory::combine/, 'no names'],
    [[$sensor, $datalogger], qr/code => NET\.STA\.LOC\.CHA is needed/, 'no code'],
    [[$sensor, $datalogger, code => 'XX.A..LHZ', colour => 1], qr/unknown option 'colour'/, 'an unknown option'],
    [[$sensor, $datalogger, code => 'XX.A..LHZ', format => 'pdf'], qr/no format 'pdf'/, 'an unknown format'],
    [[$datalogger, $datalogger, code => 'XX.A..LHZ', format => 'resp'], qr/is a digital stage that scales/,
     'a datalogger as the sensor'],
    [[$sensor, "$data/resp/RESP.XX.NS306..SHZ.GS13.1.2180", code => 'XX.A..LHZ', format => 'resp'],
     qr/gives V, the datalogger's XX\.NS306\.\.SHZ takes M\/S/, 'a sensor as the datalogger'],
);
for my $case (@refused) {
    my ($args, $re, $what) = @$case;
    like(croaked(sub { Response::Inventory::combine(@$args) }), $re, $what);
}
is(Response::Inventory::last_error(), 'argument', 'a refused pair is an argument failure');

# respeval --combine
{
    my ($status, $out, $err) = run_respeval('--combine', $sensor, $datalogger, '--code', 'XX.NS007.00.LHZ',
        '--start', '2006-01-01', '--sensitivity-frequency', '0.1', '--convert', 'resp');
    is($status, 0, 'respeval --combine') or diag($err);
    my ($r, $e) = read_back($out);
    is($e->sensitivity_frequency, 0.1, '--sensitivity-frequency');
}
my @usage = (
    [['--combine', $sensor, '--code', 'X.A..B', '--convert', 'resp'], qr/takes two responses/],
    [['--combine', $sensor, $datalogger, '--convert', 'resp'], qr/needs one --code/],
    [['--combine', $sensor, $datalogger, '--code', 'X.A..B'], qr/needs --convert/],
    [['--combine', $sensor, $datalogger, '--code', 'X.A..B', '--convert', 'resp', '--sensitivity-frequency', '-1'],
     qr/above 0 Hz, not -1/],
    [['--combine', $sensor, $datalogger, '--code', 'X.A..B', '--convert', 'resp', '--list'], qr/--list does not apply/],
    [['--start', '2020-01-01', $sensor], qr/--start goes with --combine/],
);
for my $case (@usage) {
    my ($args, $re) = @$case;
    my ($status, undef, $err) = run_respeval(@$args);
    is($status, 2, "usage: @$args");
    like($err, $re, "message: @$args");
}
{
    my ($status, undef, $err) = run_respeval('--combine', $datalogger, $sensor, '--code', 'X.A..B', '--convert',
                                             'resp');
    is($status, 1, 'a refused pair exits 1');
    like($err, qr/give the sensor's response first/, 'with a hint');
}

# Restated sensitivities: the epoch read back evaluates to its stated
# sensitivity at its frequency; without the option, the file's.
{
    my $anmo = "$data/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ\@1999-01-01";
    my ($file) = Response::Inventory->open("$data/resp/RESP.IU.ANMO.00.BHZ")->epochs;
    for my $case ([undef, $file->sensitivity_frequency], ['stated', 0.02], [1, 1], [' 2.5e-1', 0.25]) {
        my ($restate, $f) = @$case;
        my $text = Response::Inventory::document('resp', $anmo,
            defined $restate ? { restate_sensitivity => $restate } : ());
        my ($r, $e) = read_back($text);
        is($e->sensitivity_frequency, $f, 'restated at ' . ($restate // 'nothing'));
        if (!defined $restate) {
            is($e->sensitivity, $file->sensitivity, 'the file\'s sensitivity');
            next;
        }
        my ($amp) = $r->eval($f);
        ok(abs($amp / $e->sensitivity - 1) < 1e-14, "the response at $f Hz") or diag("$amp vs " . $e->sensitivity);
    }
    my $out = tmpdir() . '/restated.resp';
    is(Response::Inventory::write_document('resp', $out, $anmo, { restate_sensitivity => 1 }), 1, 'into a file');
    my ($e) = Response::Inventory->open($out)->epochs;
    is($e->sensitivity_frequency, 1, 'restated in the file');
    for my $case ([{ restate => 1 }, qr/unknown option 'restate'/], [{ restate_sensitivity => -1 }, qr/not '-1'/],
                  [{ restate_sensitivity => 'often' }, qr/'stated' or a frequency/]) {
        my ($opt, $re) = @$case;
        like(croaked(sub { Response::Inventory::document('resp', $anmo, $opt) }), $re, "refused: $re");
    }
    like(croaked(sub { Response::Inventory::document('resp', { restate_sensitivity => 1 }) }),
         qr/\AUsage: Response::Inventory::document/, 'options without names');
}

# respeval --export --restate-sensitivity
{
    my $anmo = "$data/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ\@1999-01-01";
    for my $case (['--restate-sensitivity', 0.02], ['--restate-sensitivity=0.5', 0.5]) {
        my ($opt, $f) = @$case;
        my ($status, $out, $err) = run_respeval('--export', 'resp', $opt, $anmo);
        is($status, 0, "respeval --export resp $opt") or diag($err);
        my ($r, $e) = read_back($out);
        is($e->sensitivity_frequency, $f, "$opt: at $f Hz");
        my ($amp) = $r->eval($f);
        ok(abs($amp / $e->sensitivity - 1) < 1e-14, "$opt: the response there");
    }
    for my $case ([['--export', 'resp', '--restate-sensitivity=-2', $anmo], qr/above 0 Hz, not '-2'/],
                  [['--restate-sensitivity', $anmo], qr/goes with --export/],
                  [['--combine', $sensor, $datalogger, '--code', 'X.A..B', '--convert', 'resp',
                    '--restate-sensitivity'], qr/give --sensitivity-frequency/]) {
        my ($args, $re) = @$case;
        my ($status, undef, $err) = run_respeval(@$args);
        is($status, 2, "usage: @$args");
        like($err, $re, "message: @$args");
    }
}

done_testing;
