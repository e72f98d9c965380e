# Response::Inventory: the epochs of a file, their stages and findings,
# evaluation at many frequencies in ground-motion units, and its failures.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(write_file json_file croaked run_respeval);
use Response::Inventory;

my $data = "$FindBin::Bin/../../tests/data";
my $pi = 3.141592653589793;

# Every epoch of a multi-epoch file, each loading through its selector.
{
    my $inv = Response::Inventory->open("$data/stationxml/IU_ANMO_BH.xml");
    my @e = $inv->epochs;
    is(scalar @e, 9, 'nine epochs');
    is($e[0]->code, 'IU.ANMO.00.BH1', 'codes');
    is($e[0]->start, '2012-03-12T20:28:00', 'start as text');
    is($e[0]->end, 'open', 'an open end');
    is($e[3]->end, '2014-08-12T00:00:00', 'an end');
    is($e[0]->sample_rate, 20, 'output sample rate');
    is($e[0]->input_units, 'M/S', 'input units as the file names them');
    is($e[0]->input_kind, 'velocity', 'their kind');
    is($e[0]->sensitivity_frequency, 0.02, 'sensitivity frequency');
    for my $x (@e) {
        my $r = $x->response;
        is(scalar(my @g = $r->groups), $x->nstages, $x->selector . ' loads its stages');
    }
    my @st = $e[0]->stages;
    is($st[0]{type}, 'PAZ', 'first stage');
    is($st[0]{transfer}, 'rad/s', 'its transfer form');
    ok(defined $st[0]{gain} && $st[0]{gain} > 0, 'its gain');
    is($st[2]{transfer}, 'digital', 'a digital stage');
    ok($st[2]{sample_rate} > 0, 'with its rate');
}

# Evaluation: many frequencies in one call, each what ResponsePtr::eval
# gives; units convert by i omega; NM scales to metres.
{
    my $name = "$data/stationxml/IU_ANMO_BH.xml#IU.ANMO.00.BHZ\@2013-01-01";
    my $r = Response::get_response_from_file($name);
    my @f = (0.01, 0.1, 1, 5);
    my ($amp, $ph) = Response::Inventory::evaluate($name, \@f);
    my ($re, $im) = Response::Inventory::evaluate($name, \@f, complex => 1);
    my ($dis) = Response::Inventory::evaluate($name, \@f, units => 'dis');
    my ($acc) = Response::Inventory::evaluate($name, \@f, units => 'acc');
    for my $i (0 .. $#f) {
        my ($a, $p) = $r->eval($f[$i]);
        is($amp->[$i], $a, "amplitude at $f[$i] Hz as eval gives it");
        is($ph->[$i], $p, "phase at $f[$i] Hz");
        ok(abs(sqrt($re->[$i]**2 + $im->[$i]**2) / $a - 1) < 1e-15, 'complex parts');
        my $w = 2 * $pi * $f[$i];
        ok(abs($dis->[$i] / ($a * $w) - 1) < 1e-12, 'per displacement: times omega');
        ok(abs($acc->[$i] / ($a / $w) - 1) < 1e-12, 'per acceleration: over omega');
    }
    my ($over, $over_phase) = Response::Inventory::evaluate($name, [0], units => 'acc');
    is("$over->[0] $over_phase->[0]", '0 0', 'over i omega at 0 Hz is 0, as the field\'s evaluators give it');
    my ($zero) = Response::Inventory::evaluate($name, [0], units => 'dis');
    is($zero->[0], 0, 'times i omega at 0 Hz is 0');
    like(croaked(sub { Response::Inventory::evaluate($name, [1], units => 'furlong') }),
        qr/units 'furlong' \(expected dis, vel, acc or pa\)/, 'unknown units');

    my $nm = json_file(q({"type": "PAZ", "gain": 2, "input_units": "nm/s", "output_units": "counts"}));
    my ($per_m) = Response::Inventory::evaluate($nm, [1], units => 'vel');
    ok(abs($per_m->[0] / 2e9 - 1) < 1e-15, 'per nm/s to per m/s');
    my $pa = json_file(q({"type": "PAZ", "gain": 2, "input_units": "PA", "output_units": "counts"}));
    like(croaked(sub { Response::Inventory::evaluate($pa, [1], units => 'vel') }),
        qr/\Athe input of \Q$pa\E is PA \(pressure\), which does not convert to velocity\n\z/,
        'pressure does not convert to ground motion');
    my ($as_is) = Response::Inventory::evaluate($pa, [1]);
    is($as_is->[0], 2, 'without units: per the file\'s own unit');
    my $hpa = json_file(q({"type": "PAZ", "gain": 2, "input_units": "hPa", "output_units": "counts"}));
    my ($per_pa) = Response::Inventory::evaluate($hpa, [0, 1], units => 'pa');
    is("@$per_pa", '0.02 0.02', 'per hPa to per Pa');
    like(croaked(sub { Response::Inventory::evaluate($name, [1], units => 'pa') }),
        qr/is M\/S \(velocity\), which does not convert to pressure/, 'ground motion does not convert to pressure');
}

# What evaluation does with each stage's gain: under the field's rules a
# PAZ whose gain is at 0.2 Hz and A0 at 1 Hz is normalized at 0.2 Hz, a
# lone stage without a gain takes the sensitivity; as written, each keeps
# its A0 and gain.  Each stage's value is used_a0 x used_gain x P(f).
{
    my $paz = q({"type": "PAZ", "gain": 1000, "gain_frequency": 0.2, "normalization": 3, "frequency": 1,)
            . q( "poles": [[-1, 0]]});
    my $p = sub { my $w = 2 * $pi * $_[0]; return 1 / sqrt(1 + $w * $w) };    # |1 / (i w + 1)|
    for my $case (
        ['field', q("gain_rules": "field"), $paz, [1 / $p->(0.2), 1000, 0.2, 'at gain frequency']],
        ['as written', q("gain_rules": "as written"), $paz, [3, 1000, 0.2, 'as written']],
        ['a lone stage without a gain, field', q("sensitivity": 40, "sensitivity_frequency": 1),
         q({"type": "PAZ", "normalization": 2, "frequency": 1, "poles": [[-1, 0]]}), [2, 40, 1, 'as written']],
        ['a lone stage without a gain, as written', q("gain_rules": "as written", "sensitivity": 40),
         q({"type": "PAZ", "normalization": 2, "frequency": 1, "poles": [[-1, 0]]}), [2, 1, 0, 'as written']],
    ) {
        my ($label, $top, $stage, $want) = @$case;
        my $name = write_file(qq({"format": "response/1", $top, "stages": [$stage]}));
        my $d = Response::Inventory::describe($name);
        my ($rules) = $label =~ /(field|as written)/;
        is($d->{gain_rules}, $rules, "$label: the gain rules");
        my $s = $d->{stages}[0];
        my @have = @$s{qw(used_a0 used_gain used_gain_frequency gain_rule)};
        ok(abs($have[0] / $want->[0] - 1) < 1e-12 && "@have[1 .. 3]" eq "@$want[1 .. 3]" && $s->{rule_vetoed} == 0,
           "$label: A0, gain, its frequency and the rule used") or diag("@have against @$want");
        my ($amp) = Response::Inventory::evaluate($name, [0.2, 3]);
        ok(abs($amp->[$_] / ($have[0] * $have[1] * $p->((0.2, 3)[$_])) - 1) < 1e-12, "$label: the value at "
           . (0.2, 3)[$_] . ' Hz is used_a0 x used_gain x |P|') for 0, 1;
    }
}

# Findings, and failures that name the file.
{
    my @f = Response::Inventory::check("$data/stationxml/TM.SKLT.__.BHZ_faulty_response.xml");
    is(join(' ', map { $_->{code} } @f), 'unit-chain unit-chain not-counts gain-product sensitivity', 'codes');
    is($f[3]{severity}, 'warning', 'severity');
    like($f[3]{text}, qr/the stage gains multiply to 5\.09178e\+08, the stated sensitivity is 9\.46428e\+08/,
        'a sentence with the figures');
    like(croaked(sub { Response::Inventory->open("$data/none.xml") }), qr/none\.xml: cannot open/, 'missing file');
    like(croaked(sub { Response::Inventory::check("$data/resp/RESP.ANMO.IU._.BH_") }),
        qr/9 channel epochs match/, 'a name that needs a selector');
}

# A name holding a NUL byte is refused by every function that takes one, as
# the library call behind it refuses a name it cannot read (the library
# would read the name only up to the NUL, and the file there loads).
{
    my $file = "$data/resp/RESP.BW.FURT..EHZ";
    my $shown = "$file\\x00.evil";
    my $refused = sub { "$shown: file name contains a NUL byte\n$_[0]: nothing read from '$shown'\n" };
    my %calls = (
        'Response::Inventory->open' => [ sub { Response::Inventory->open($_[0]) }, 'response_catalog' ],
        describe => [ sub { Response::Inventory::describe($_[0]) }, 'response_describe' ],
        check => [ sub { Response::Inventory::check($_[0]) }, 'response_check' ],
        evaluate => [ sub { Response::Inventory::evaluate($_[0], [1]) }, 'response_evaluate' ],
        'evaluate in units' => [ sub { Response::Inventory::evaluate($_[0], [1], units => 'vel') }, 'response_evaluate' ],
        _with_response => [ sub { Response::Inventory::_with_response($_[0], sub { 1 }) }, 'response_open' ],
    );
    for my $what (sort keys %calls) {
        my ($code, $call) = @{ $calls{$what} };
        ok(!defined croaked(sub { $code->($file) }), "$what: the name before the NUL reads");
        is(croaked(sub { $code->("$file\0.evil") }), $refused->($call), "$what: a name with a NUL byte is refused");
    }
    require Response::Inventory::Export;
    is(croaked(sub { Response::Inventory::Export::json("$file\0.evil") }), $refused->('response_write'),
        'Export::json refuses it too');
    # The refusal leaves nothing behind for the next failure.
    like(croaked(sub { Response::Inventory->open("$data/none.xml") }), qr/\A[^\n]*none\.xml: cannot open[^\0]*\z/,
        'the next failure carries only its own text');
    unlike(croaked(sub { Response::Inventory->open("$data/none.xml") }), qr/NUL/, '... nothing of the refusal');
}

# Times come from the library's formatter: an epoch's bounds as its
# selectors write them (an end just before a second keeps its carry), and
# awkward times through the same call.
{
    my $file = write_file("* NETWORK : XX\n* STATION : CARRY\n* LOCATION : \n* CHANNEL : BHZ\n"
        . "* START : 2010-01-01T00:00:00.5\n* END : 2010-05-11T23:59:59.9999997\n"
        . "ZEROS 1\nPOLES 1\n-1 0\nCONSTANT 1\n", 'carry.pz');
    my ($e) = Response::Inventory->open($file)->epochs;
    is($e->start, '2010-01-01T00:00:00.5', 'a start with a fraction');
    is($e->end, '2010-05-11T23:59:59.9999998', 'an end just before a second, with its carry');
    is($e->code, 'XX.CARRY..BHZ', 'the code as the library writes it');
    my $sel = "$file#XX.CARRY..BHZ\@" . $e->start . '/' . $e->end;
    is(Response::Inventory::describe($sel)->{epoch}->end_time, $e->end_time, 'the texts name the epoch exactly');
    my ($rc, $out, $err) = run_respeval('--channels', $file);
    like($out, qr/ 2010-01-01T00:00:00\.5 to 2010-05-11T23:59:59\.9999998 /, 'respeval --channels shows them')
        or diag($out, $err);
    my @times = (
        [ 1273622399.9999998, '2010-05-11T23:59:59.9999998' ],
        [ 1273622400 + 2**-22, '2010-05-12T00:00:00.0000002' ],
        [ -3e-7,              '1969-12-31T23:59:59.9999997' ],
        [ -14182939.5,        '1969-07-20T20:17:40.5' ],
        [ 951825600.25,       '2000-02-29T12:00:00.25' ],
        [ -62167219199.5,     '0000-01-01T00:00:00.5' ],
        [ 9**9**9,            'open' ],
        [ -9**9**9,           '-' ],
    );
    is(Response::Inventory::_time_text($_->[0]), $_->[1], "the text of $_->[0] s") for @times;
}

# The fields of a listing beyond the response, for a set of epochs a
# selector names; a stage's full description, stated A0 and units'
# descriptions; the stages FROM to TO, evaluated.
{
    my @e = Response::Inventory->open("$data/stationxml/IU_ANMO_BH.xml#IU.ANMO.1?.BHZ")->epochs;
    is(scalar @e, 2, 'a pattern names a set of epochs');
    is_deeply([map { my $f = $_; $e[1]->$f } qw(latitude longitude elevation depth azimuth dip stated_sample_rate sensor
                                                 datalogger input_units_description output_units_description)],
              [34.94591, -106.4572, 1789.3, 31.4, 0, -90, 40, 'T120 post hole, quiet', '',
               'Velocity in Meters Per Second', 'Digital Counts'], 'place, orientation, rate, equipment, units');
    my ($resp) = Response::Inventory->open("$data/resp/RESP.BW.FURT..EHZ")->epochs;
    is_deeply([map { my $f = $_; $resp->$f } qw(latitude dip sensor)], [undef, undef, ''], 'RESP states none');
    like(croaked(sub { Response::Inventory->open("$data/stationxml/IU_ANMO_BH.xml#IU.ANMO.??.LH?") }),
         qr/no channel epoch matches 'IU\.ANMO\.\?\?\.LH\?'; the file holds 9:/, 'a set of none fails');

    my $file = json_file(
        '{"type": "PAZ", "description": "a filter name longer than twelve bytes", "normalization": 2, '
        . '"frequency": 1, "poles": [[-1, 0]], "zeros": [], "gain": 3, "gain_frequency": 1, "input_units": "M/S", '
        . '"output_units": "V"}',
        '{"type": "FIR", "samplerate": 100, "midpoint": 0, "numerator": [1], "input_units": "V", '
        . '"output_units": "COUNTS"}');
    my @st = @{ Response::Inventory::describe($file)->{stages} };
    is_deeply([@{ $st[0] }{qw(description a0 a0_frequency gain gain_frequency input_units)}],
              ['a filter name longer than twelve bytes', 2, 1, 3, 1, 'M/S'], 'a stage in full');
    is((Response::get_response_from_file($file)->groups)[0]->description, 'a filter nam', 'the record keeps 12 bytes');
    is_deeply([@{ $st[1] }{qw(description a0 a0_frequency)}], ['', undef, undef], 'a stage without an A0');
    my ($rc, $out) = run_respeval('--list', '--format', 'json', $file);
    require JSON::PP;
    my $g = JSON::PP->new->decode($out)->{groups};
    is_deeply([@{ $g->[0] }{qw(description gain gain_frequency input_units output_units)}],
              ['a filter name longer than twelve bytes', 3, 1, 'M/S', 'V'], 'respeval --list: the same');
    is_deeply([@{ $g->[1] }{qw(samplerate decimation_factor)}], [100, 1], 'respeval --list: the rate from describe');

    my @f = (0.5, 1, 2);
    my $r = Response::get_response_from_file($file);
    for my $case (['1-2', [Response::Inventory::evaluate_response($r, \@f)]],
                  ['1', [Response::Inventory::evaluate_group(($r->groups)[0], \@f)]],
                  [[2, 2], [Response::Inventory::evaluate_group(($r->groups)[1], \@f)]]) {
        my ($range, $want) = @$case;
        my $shown = ref $range ? "[@$range]" : $range;
        is_deeply([Response::Inventory::evaluate($file, \@f, stages => $range)], $want, "stages => $shown");
        is_deeply([Response::Inventory::evaluate_stages($r, (ref $range ? @$range : Response::Inventory::stage_range($range)),
                                                        \@f)], $want, "evaluate_stages, $shown");
    }
    is_deeply([Response::Inventory::evaluate($file, \@f, stages => '1-2', complex => 1)],
              [Response::Inventory::complex_response($r, \@f)], 'stages, complex');
    like(croaked(sub { Response::Inventory::evaluate($file, \@f, stages => '3-4') }),
         qr/has no stage from 3 to 4 \(its stages: 1 2\)/, 'a range without a stage');
    like(croaked(sub { Response::Inventory::evaluate($file, \@f, stages => '2-1') }), qr/FROM lies above TO/,
         'a range upside down');
    like(croaked(sub { Response::Inventory::evaluate($file, \@f, stages => '1-2', units => 'vel') }),
         qr/units apply to the whole response/, 'no units with stages');
    like(croaked(sub { Response::Inventory::evaluate_stages($r, 1.5, 2, \@f) }), qr/from is not a stage number/,
         'a stage number is whole');
}

done_testing;
