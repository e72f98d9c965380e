# Response::Inventory::Export and respeval --export.  Every epoch of every
# real file (tests/data and the shared collection: RespTest::data_files),
# exported as JSON, loads back to the same records
# and the same values to the last bit; exported as a SAC pole-zero file, to
# its analog stages times the stated sensitivity per metre.  Hand-computed
# SAC pole-zero cases, texts and numbers at the edges of JSON, the refusals.
use strict;
use warnings;
use Test::More;
use FindBin;
use File::Spec;
use lib "$FindBin::Bin/lib";
use RespTest qw(write_file json_file croaked data_files);
use Response::Inventory;
use Response::Inventory::Export;

my $data = RespTest::test_data();
my $PI = 3.141592653589793;
my $script = File::Spec->rel2abs("$FindBin::Bin/../bin/respeval");

# ------------------------------------------------------------ comparing

my %PARAMS = (
    PazPtr  => [qw(poles pole_errors zeros zero_errors normalization)],
    IirPtr  => [qw(poles pole_errors zeros zero_errors normalization)],
    FirPtr  => [qw(samplerate decimation_factor seed_decimation_offset midpoint numerator_coefficients
                   numerator_coefficient_errors denominator_coefficients denominator_coefficient_errors)],
    FapPtr  => [qw(frequencies amplitudes amplitude_errors phases phase_errors)],
    Fap2Ptr => [qw(frequencies amplitudes amplitude_errors_high amplitude_errors_low phases
                   phase_errors_high phase_errors_low)],
);

# Every accessor of every group: [label, value, is_text].
sub records {
    my ($r) = @_;
    my @out;
    my @g = $r->groups;
    for my $i (0 .. $#g) {
        my $g = $g[$i];
        push @out, map { ["group $i $_", scalar($g->$_), 1] } qw(id description author);
        push @out, map { ["group $i $_", $g->$_] } qw(sequence apply);
        my $p = $g->params or next;
        for my $m (@{ $PARAMS{ ref $p } }) {
            my @v = $p->$m;
            push @out, ["group $i $m count", scalar @v];
            push @out, map { ["group $i $m\[$_\]", $v[$_]] } 0 .. $#v;
        }
    }
    return \@out;
}

sub show {
    my ($v, $text) = @_;
    return 'undef' unless defined $v;
    return '[' . join(' ', map { show($_) } @$v) . ']' if ref $v;
    return $text ? "'$v'" : sprintf('%.17g', $v);
}

# Equal texts, or numbers with the same bits; the same for lists.
sub same {
    my ($x, $y, $text) = @_;
    return !defined $y unless defined $x;
    return 0 unless defined $y;
    if (ref $x eq 'ARRAY') {
        return 0 unless ref $y eq 'ARRAY' && @$x == @$y;
        for (0 .. $#$x) { return 0 unless same($x->[$_], $y->[$_]) }
        return 1;
    }
    return $x eq $y if $text;
    return pack('d', $x) eq pack('d', $y);
}

# The first few differences between two label lists, as text.
sub differences {
    my ($want, $have) = @_;
    my @d;
    for my $i (0 .. ($#$want > $#$have ? $#$want : $#$have)) {
        my ($w, $h) = ($want->[$i], $have->[$i]);
        next if $w && $h && $w->[0] eq $h->[0] && same($w->[1], $h->[1], $w->[2]);
        my $text = ($w || $h)->[2];
        push @d, sprintf('%s: file %s, export %s', ($w || $h)->[0], show($w && $w->[1], $text),
                         show($h && $h->[1], $text));
        last if @d == 5;
    }
    return @d;
}

# What describe says of an epoch and its stages, as a label list.
my @EPOCH = qw(instrument sensitivity sensitivity_frequency input_kind output_kind input_scale nstages
               code start end latitude longitude elevation depth azimuth dip stated_sample_rate sample_rate);
my @STAGE = qw(sequence type gain gain_frequency input_units output_units transfer sample_rate
               decimation_factor decimation_offset delay correction gain_rule factor symmetry coefficients
               used_a0 used_gain used_gain_frequency rule_vetoed);
my %TEXT = map { $_ => 1 } qw(instrument input_units output_units input_kind output_kind type input_units output_units transfer gain_rule
                              symmetry code start end sensor datalogger input_units_description
                              output_units_description);

# What describe says of the epoch the name loads, field by field.
sub description {
    my ($name) = @_;
    my $d = Response::Inventory::describe($name);
    my @out = map { ["epoch $_", $d->{epoch}{$_}, $TEXT{$_}] } @EPOCH,
        qw(input_units output_units sensor datalogger input_units_description output_units_description);
    push @out, ['gain rules', $d->{gain_rules}, 1];
    for my $i (0 .. $#{ $d->{stages} }) {
        push @out, map { ["stage $i $_", $d->{stages}[$i]{$_}, $TEXT{$_}] } @STAGE;
    }
    return \@out;
}

# Amplitude and phase of the whole response and of each group at each
# frequency, or the failure.
sub values_at {
    my ($r, $freqs) = @_;
    my @out;
    for my $f (@$freqs) {
        for my $x ([whole => $r], map { ['group ' . $_->sequence, $_] } $r->groups) {
            my @v = eval { $x->[1]->eval($f) };
            push @out, ["$x->[0] at $f Hz", @v ? \@v : 'fails', !@v];
        }
    }
    return \@out;
}

# Frequencies that reach every kind of stage: decades, the sensitivity
# frequency, and inside each table.
sub frequencies {
    my ($r, $e) = @_;
    my @f = (1e-3, 0.01, 0.1, 1, 7.5, 40);
    push @f, $e->sensitivity_frequency if defined $e->sensitivity_frequency;
    for my $g ($r->groups) {
        next unless $g->id =~ /^FAP/;
        my @t = $g->params->frequencies;
        push @f, $t[0], @t > 1 ? sqrt($t[0] * $t[1]) : ();
    }
    return \@f;
}

# ------------------------------------------------------------ SAC pole-zero

# ZEROS, POLES and CONSTANT of a SAC pole-zero text (one block).
sub sac_parts {
    my ($text) = @_;
    my %p = (zeros => [], poles => []);
    my $list;
    for (split /\n/, $text) {
        next if /^\*/;
        if (/^(ZEROS|POLES) (\d+)$/) { $list = $p{ lc $1 } }
        elsif (/^CONSTANT (\S+)$/) { $p{constant} = $1 }
        elsif (/^ (\S+) (\S+)$/) { push @$list, $1, $2 }
    }
    return \%p;
}

sub header { my ($text, $key) = @_; return $text =~ /^\* \Q$key\E *: (.*)$/m ? $1 : undef }

# The complex value of amplitude and phase (degrees).
sub cx { my ($a, $p) = @_; return [$a * cos($p * $PI / 180), $a * sin($p * $PI / 180)] }

my %ORDER = (displacement => 0, velocity => 1, acceleration => 2);

# A SAC pole-zero export against the epoch's analog pole-zero stages: at
# every frequency, the product of each applied stage's value with the A0
# the file states (the group's value over the A0 and gain evaluation used,
# times the file's A0), times the sensitivity, times (i omega)^order per
# metre; a SAC pole-zero file's own block (its CONSTANT is the whole gain)
# against its value.  Returns the rows that differ by more than 1e-10.
sub sac_differences {
    my ($e, $pz) = @_;
    my $path = write_file($pz, 'export.sacpz');
    my $sacpz_source = $e->selector =~ m{/sacpz/};
    my @groups = $e->response->groups;
    my @stages = $e->stages;
    my $r = Response::get_response_from_file($path);
    # Ground motion per metre; any other input in its own unit.
    my $k = $sacpz_source ? 1 : $e->sensitivity / (exists $ORDER{ $e->input_kind } ? $e->{input_scale} : 1);
    my @d;
    for my $f (0.001, 0.01, 0.1, 1, 5, $e->sensitivity_frequency || ()) {
        my ($re, $im) = ($k, 0);
        for my $i (0 .. $#groups) {
            my ($g, $s) = ($groups[$i], $stages[$i]);
            next unless $g->id eq 'PAZ' && $g->apply;
            my $v = cx($g->eval($f));
            my ($a0) = $g->params->normalization;
            my $file_a0 = $sacpz_source ? 1 : $a0 / ($s->{used_a0} * $s->{used_gain});
            ($re, $im) = ($re * $v->[0] - $im * $v->[1], $re * $v->[1] + $im * $v->[0]);
            ($re, $im) = ($re * $file_a0, $im * $file_a0);
        }
        my $w = 2 * $PI * $f;
        ($re, $im) = (-$w * $im, $w * $re) for 1 .. ($sacpz_source ? 0 : $ORDER{ $e->input_kind } // 0);
        my $have = cx($r->eval($f));
        my $size = sqrt($re**2 + $im**2);
        my $off = sqrt(($have->[0] - $re)**2 + ($have->[1] - $im)**2);
        push @d, sprintf('at %g Hz: analog stages x sensitivity (%.10g, %.10g), SAC pole-zero file (%.10g, %.10g)',
                         $f, $re, $im, @$have) unless $off <= 1e-10 * $size;
    }
    return @d;
}

# An epoch exported as JSON and loaded back: the same records, values and
# description.
sub check_json {
    my ($e, $label) = @_;
    my $name = $e->selector;
    $label //= $name;
    my $json = Response::Inventory::Export::json($name);
    my $path = write_file($json, 'export.json');
    my $orig = $e->response;
    my $back = Response::get_response_from_file($path);
    my @d = differences(records($orig), records($back));
    ok(!@d, "$label: JSON export, same records") or diag(join "\n", @d);
    my $f = frequencies($orig, $e);
    @d = differences(values_at($orig, $f), values_at($back, $f));
    ok(!@d, "$label: JSON export, same values") or diag(join "\n", @d);
    @d = differences(description($name), description($path));
    ok(!@d, "$label: JSON export, same description") or diag(join "\n", @d);
    return $json;
}

# The document an export made before exports wrote "gain_rules": without
# the key, one that states a sensitivity or an FIR's symmetry keeps the
# field's rules, so that it evaluates as its source.  Returns whether the
# document states either.
sub check_old_json {
    my ($e, $json) = @_;
    return 0 unless $json =~ /"sensitivity": |"symmetry": /;
    my $name = $e->selector;
    (my $old = $json) =~ s/,\n "gain_rules": "field"// or return 0;
    my $back = Response::get_response_from_file(write_file($old, 'old-export.json'));
    my $f = frequencies($e->response, $e);
    my @d = differences(values_at($e->response, $f), values_at($back, $f));
    ok(!@d, "$name: JSON export without gain_rules, same values") or diag(join "\n", @d);
    return 1;
}

# ------------------------------------------------------------ every real file

{
    my @files = data_files();
    my ($epochs, $sac, $old, %refused) = (0, 0, 0);
    for my $file (@files) {
        for my $e (Response::Inventory->open($file)->epochs) {
            next if $e->error || !$e->has_response;
            my $name = $e->selector;
            # A listing converts no stage: an epoch may list, yet not load.
            next unless eval { Response::Inventory::describe($name); 1 };
            ++$epochs;
            $old += check_old_json($e, check_json($e));

            my $pz = eval { Response::Inventory::Export::sacpz($name) };
            if (!defined $pz) {
                my $reasons = join '|', 'a response list', 'a polynomial', 'the chain has no analog',
                    'it states no overall sensitivity', 'it states a sensitivity of 0', 'its A0 is';
                my ($why) = $@ =~ /no SAC pole-zero file: ($reasons)/
                    or fail("$name: $@");
                is(Response::Inventory::last_error(), 'unwritable', "$name: refused as unwritable");
                ++$refused{ $why // '?' };
                next;
            }
            ++$sac;
            my @d = sac_differences($e, $pz);
            ok(!@d, "$name: SAC pole-zero export, the analog stages times the sensitivity per metre")
                or diag(join "\n", @d);
        }
    }
    note("$epochs epochs exported as JSON ($old of them read back without gain_rules too), "
         . "$sac as SAC pole-zero files; refused: "
         . join(', ', map { "$_ ($refused{$_})" } sort keys %refused));
}

# ------------------------------------------------------------ JSON at the edges

# Texts to escape and in UTF-8, negative zeros (which "-0" would lose), the
# smallest and largest doubles, taps given by halves, a midpoint and a rate
# that are not what the neighbours imply, rates only inferred, a decimation
# without a rate, a gain-only stage, a lone stage, no stages.
for my $case (
    ['texts, numbers, every stage kind', <<'EOF'],
{"format": "response/1", "instrument": "G\u00fcralp \"CMG-3T\" \\ a\ttab",
 "sensitivity": 1.7976931348623157e308, "sensitivity_frequency": 0,
 "stages": [
  {"type": "PAZ", "sequence": 7, "description": "a\"b\\c\u00e9", "author": "\u00dcn\u00efc\u00f8d\u00e9 \ud83d\ude00",
   "apply": 0, "gain": -0.0, "gain_frequency": 5e-324, "input_units": "m/s", "output_units": "V", "transfer": "Hz",
   "normalization": -0.0, "frequency": 0.1, "poles": [[-0.0, 1e-300], [-1, 2]], "pole_errors": [[-0.0, 0], [0, 0]],
   "zeros": [[4.9406564584124654e-324, -1.7976931348623157e308]]},
  {"type": "FIR", "samplerate": 100, "decimation_factor": 2, "decimation_offset": 1,
   "numerator": [0.25, 0.5, 0.25], "numerator_errors": [0, 1e-9, 0], "symmetry": "odd", "gain": 2, "gain_frequency": 0},
  {"type": "FIR", "numerator": [0.5, 0.5], "symmetry": "even", "delay": 0.01, "correction": 0.02},
  {"type": "FIR", "numerator": [1, -0.9], "denominator": [1, 0.5], "denominator_errors": [0.1, 0], "midpoint": 0.75},
  {"type": "IIR", "samplerate": 30, "normalization": 3, "frequency": 2, "poles": [[0.5, 0]], "zeros": [[-1, 0]], "delay": -0.5,
   "correction": -0.25},
  {"type": "FAP2", "frequencies": [0.1, 1, 10], "amplitudes": [1, 2, 3], "amplitude_errors_high": [0.1, 0.2, 0.3],
   "amplitude_errors_low": [0.05, 0.1, 0.15], "phases": [0, -90, -180], "phase_errors_high": [1, 2, 3],
   "phase_errors_low": [0.5, 1, 1.5]},
  {"type": "FAP", "frequencies": [10, 1], "amplitudes": [1, 1], "phases": [-0.0, 5], "phase_errors": [0, 1]},
  {"type": "POLYNOMIAL", "coefficients": [-0.0, 2.5, 1e-310], "gain": 4}
 ]}
EOF
    ['a decimation without a rate, a gain-only stage', <<'EOF'],
{"format": "response/1", "stages": [
  {"type": "PAZ", "gain": 2, "gain_frequency": 1, "poles": [[-1, 0]]},
  {"type": "FIR", "numerator": [2.5], "decimation_factor": 3},
  {"type": "FIR", "gain": 3, "gain_frequency": 2}
 ]}
EOF
    ['a lone stage without a gain', <<'EOF'],
{"format": "response/1", "sensitivity": 4, "sensitivity_frequency": 1, "stages": [
  {"type": "PAZ", "normalization": 3, "frequency": 0.5, "poles": [[-1, 0]]}]}
EOF
    ['as written beside a sensitivity and a symmetry', <<'EOF'],
{"format": "response/1", "gain_rules": "as written", "sensitivity": 4, "sensitivity_frequency": 1, "stages": [
  {"type": "PAZ", "gain": 5, "gain_frequency": 0.2, "normalization": 3, "frequency": 0.5, "poles": [[-1, 0]]},
  {"type": "FIR", "samplerate": 10, "numerator": [0.2, 0.3], "symmetry": "none"}]}
EOF
) {
    my ($label, $text) = @$case;
    my ($e) = Response::Inventory->open(write_file($text))->epochs;
    my $json = check_json($e, $label);
    next unless $label =~ /^texts/;
    like($json, qr/"normalization": -0\.0,/, "$label: a negative zero as -0.0");
    like($json, qr/"instrument": "G\x{c3}\x{bc}ralp \\"CMG-3T\\" \\\\ a\\u0009tab"/,
         "$label: UTF-8 as it is, quotes, backslashes and control characters escaped");
    unlike($json, qr/"zero_errors"/, "$label: an error list of zeros only is left out");
}

# Texts that are not UTF-8: JSON holds none (nor numbers that are not
# finite, which no reader gives: the library's tests make them).
{
    my $pz = write_file("* NETWORK : XX\n* STATION : A\n* CHANNEL : BHZ\n* INSTTYPE : Gur\xe9lp\n"
                        . "ZEROS 0\nPOLES 1\n-1 0\nCONSTANT 2\n", 'latin1.sacpz');
    like(croaked(sub { Response::Inventory::Export::json($pz) }),
         qr/^XX\.A\.\.BHZ: the instrument "Gur\\xe9lp" is not UTF-8 text without NUL, which a JSON document holds\n/,
         'a text that is not UTF-8 is refused, naming it');
    is(Response::Inventory::last_error(), 'unwritable', '... as unwritable');
}

# ------------------------------------------------------------ SAC pole-zero by hand

# Each case: the document, then the expected zeros and poles (rad/s, flat
# re, im), CONSTANT, and the SENSITIVITY and A0 headers.
my $w = 2 * $PI;
for my $case (
    ['velocity in NM/S, poles and zeros in Hz: roots times 2 pi, A0 times (2 pi)^(2 - 1), one zero at 0',
     q({"format": "response/1", "sensitivity": 5, "sensitivity_frequency": 0, "stages": [
        {"type": "PAZ", "transfer": "Hz", "gain": 3, "gain_frequency": 0, "input_units": "NM/S",
         "output_units": "COUNTS", "normalization": 2, "frequency": 0,
         "poles": [[-1, 0.5], [-1, -0.5]], "zeros": [[-0.25, 0]]},
        {"type": "FIR", "samplerate": 100, "numerator": [1]}]}),
     [0, 0, -0.25 * $w, 0], [-$w, 0.5 * $w, -$w, -0.5 * $w], 2 * $w * 5e9, '5000000000.0 (M/S)', 2 * $w],
    ['acceleration: two zeros at 0; a gain at another frequency: the file\'s A0 all the same',
     q({"format": "response/1", "sensitivity": 10, "sensitivity_frequency": 2, "stages": [
        {"type": "PAZ", "gain": 10, "gain_frequency": 1, "input_units": "M/S**2", "normalization": 7,
         "frequency": 1, "poles": [[-1, 0]]},
        {"type": "FIR", "samplerate": 100, "numerator": [1]}]}),
     [0, 0, 0, 0], [-1, 0], 70, '10.0 (M/S**2) at 2.0 Hz', 7],
    ['displacement: no zero added; a lone stage without a gain, A0 as written',
     q({"format": "response/1", "sensitivity": 4, "sensitivity_frequency": 1, "stages": [
        {"type": "PAZ", "input_units": "M", "normalization": 3, "frequency": 1, "poles": [[-2, 0]],
         "zeros": [[-1, 0]]}]}),
     [-1, 0], [-2, 0], 12, '4.0 (M) at 1.0 Hz', 3],
    ['two analog stages: the roots of both, the product of their A0s',
     q({"format": "response/1", "sensitivity": 4, "sensitivity_frequency": 1, "stages": [
        {"type": "PAZ", "input_units": "M", "normalization": 3, "frequency": 0.5, "poles": [[-2, 0]],
         "zeros": [[-1, 0]]},
        {"type": "PAZ", "transfer": "Hz", "normalization": 5, "poles": [[-3, 0]]}]}),
     [-1, 0], [-2, 0, -3 * $w, 0], 4 * 15 * $w, '4.0 (M) at 1.0 Hz', 15 * $w],
) {
    my ($label, $doc, $zeros, $poles, $constant, $sens, $a0) = @$case;
    my $pz = Response::Inventory::Export::sacpz(write_file($doc));
    my $p = sac_parts($pz);
    my $close = sub { my ($x, $y) = @_; return abs($x - $y) <= 1e-15 * abs($y) };
    my @bad;
    for my $k ([zeros => $zeros], [poles => $poles]) {
        my ($what, $want) = @$k;
        my $have = $p->{$what};
        push @bad, "$what: expected @$want, found @$have"
            unless @$have == @$want && !grep { !$close->($have->[$_], $want->[$_]) } 0 .. $#$want;
    }
    push @bad, "CONSTANT: expected $constant, found $p->{constant}" unless $close->($p->{constant}, $constant);
    push @bad, "SENSITIVITY: expected $sens, found " . header($pz, 'SENSITIVITY')
        unless header($pz, 'SENSITIVITY') eq $sens;
    push @bad, "A0: expected $a0, found " . header($pz, 'A0') unless $close->(header($pz, 'A0'), $a0);
    ok(!@bad, $label) or diag(join("\n", @bad), "\n", $pz);
}

# The headers of a real channel, and its codes and epoch read back.
{
    my $file = "$data/stationxml/IU_ANMO_BH.xml";
    my ($orig) = grep { $_->code eq 'IU.ANMO.00.BHZ' && $_->start le '2013' && $_->end gt '2013' }
        Response::Inventory->open($file)->epochs;
    my $pz = Response::Inventory::Export::sacpz($orig->selector);
    my ($e) = Response::Inventory->open(write_file($pz, 'anmo.sacpz'))->epochs;
    is($e->code, $orig->code, 'SAC pole-zero headers: the codes read back');
    ok(abs($e->start_time - $orig->start_time) < 1e-6 && $e->end_time == $orig->end_time, 'the epoch reads back')
        or diag($e->start, ' ', $e->end, ' against ', $orig->start, ' ', $orig->end);
    is($e->instrument, $orig->instrument, 'the instrument, as INSTTYPE');
    is(header($pz, 'INPUT UNIT'), 'M', 'input in metres');
    is(header($pz, 'OUTPUT UNIT'), $orig->output_units, 'the output units');
    like(header($pz, 'CREATED'), qr/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$/, 'when it was written');
    my ($sens, $unit) = header($pz, 'SENSITIVITY') =~ /^(\S+) \((.*?)\)/;
    ok($sens == $orig->sensitivity && $unit eq 'M/S', 'the sensitivity with its unit')
        or diag(header($pz, 'SENSITIVITY'));
    my $p = sac_parts($pz);
    ok(abs($p->{constant} / (header($pz, 'A0') * $sens) - 1) < 1e-15, 'CONSTANT is A0 times SENSITIVITY');
    ok($p->{zeros}[0] == 0 && $p->{zeros}[1] == 0, 'velocity input: a zero at the origin first');
    like($pz, qr/^ZEROS \d+\n(?: [+-]\d\.\d{6,16}e[+-]\d\d [+-]\d\.\d{6,16}e[+-]\d\d\n)+POLES/m,
         'roots as the data centres write them');
}

# A SAC pole-zero file exported again: its comments restated, its CONSTANT
# as it was.
{
    my $name = "$data/sacpz/IU_ANMO_BH.sacpz#IU.ANMO.00.BH1";
    my $pz = Response::Inventory::Export::sacpz($name);
    is(header($pz, 'SENSITIVITY'), '3456610000.0 (M/S)', 'SAC PZ again: SENSITIVITY as the file states it');
    is(header($pz, 'A0'), '70738.0', '... A0');
    is(header($pz, 'INPUT UNIT'), 'M', '... the input unit');
    is(sac_parts($pz)->{constant}, '2.445137e+14', '... CONSTANT as it was');
    my ($e) = Response::Inventory->open(write_file($pz, 'again.sacpz'))->epochs;
    is($e->code, 'IU.ANMO.00.BH1', '... its code');
    is($e->sensitivity, 3456610000, '... its sensitivity read back');
}

# ------------------------------------------------------------ refusals

{
    my $stage = '"type": "PAZ", "gain": 2, "gain_frequency": 1, "input_units": "M/S", "poles": [[-1, 0]]';
    for my $case (
        ['a response list', "$data/stationxml/issue3275.xml",
         qr/^\S+issue3275\.xml:\d+:\d+: NO\.XXX\.\.SHZ stage 1: no SAC pole-zero file: a response list/],
        ['no sensitivity', json_file("{$stage}"), qr/^the channel: no SAC pole-zero file: it states no overall sensitivity/],
        ['a sensitivity of 0', write_file(qq({"format": "response/1", "sensitivity": 0, "stages": [{$stage}]})),
         qr/^the channel: no SAC pole-zero file: it states a sensitivity of 0/],
        ['CONSTANT beyond the doubles',
         write_file(qq({"format": "response/1", "sensitivity": 1e300, "sensitivity_frequency": 1, "stages": [
                        {"type": "PAZ", "gain": 2, "gain_frequency": 1, "input_units": "NM/S",
                         "normalization": 1e300, "frequency": 1, "poles": [[-1, 0]]}]})),
         qr/^the channel: no SAC pole-zero file: its CONSTANT is inf, not a finite number/],
    ) {
        my ($label, $name, $want) = @$case;
        like(croaked(sub { Response::Inventory::Export::sacpz($name) }), $want, "SAC pole-zero export refused: $label");
        is(Response::Inventory::last_error(), 'unwritable', "... $label: unwritable");
    }
    # Pressure is written in its own unit, without a zero added.
    my $pa = Response::Inventory::Export::sacpz("$data/stationxml/hydrophone_response_PA.xml");
    is(header($pa, 'INPUT UNIT'), 'PA', 'pressure: written per pascal');
    # An epoch without stages has no response to write.
    like(croaked(sub { Response::Inventory::Export::json(write_file(qq({"format": "response/1", "stages": []}))) }),
         qr/no channel epoch with a response to write/, 'no stages: nothing to write');
    like(croaked(sub { Response::Inventory::Export::json("$data/none.json") }), qr/none\.json: cannot open/,
         'a file that does not load: the library\'s message');
    like(croaked(sub { Response::Inventory::Export::sacpz() }),
         qr/^Usage: Response::Inventory::Export::sacpz\(NAME\)/, 'usage');

    # The response the exports read: CODE's result, or what CODE died with.
    my $name = "$data/json/every_stage.json";
    is(Response::Inventory::_with_response($name, sub { scalar(my @g = $_[0]->groups) }), 6,
       'a response for the call: the code\'s result');
    is(croaked(sub { Response::Inventory::_with_response($name, sub { die "inside\n" }) }), "inside\n",
       'what the code dies with');
}

# ------------------------------------------------------------ respeval --export

# respeval's exit code, standard output and standard error; an @INC hook
# first tells on standard error whether the export module was loaded.
sub respeval {
    my (@args) = @_;
    my $err = write_file('', 'respeval.err');
    my $hook = 'BEGIN { unshift @INC, sub { print STDERR "loaded $_[1]\n" if $_[1] =~ m{Inventory/Export}; return } }';
    my $pid = open(my $fh, '-|') // die "fork: $!";
    if (!$pid) {
        open STDERR, '>', $err or die "$err: $!";
        exec $^X, (map { "-I$_" } grep { !ref } @INC), '-e', "$hook; \$0 = shift; do \$0; die \$@ if \$@", $script,
            @args;
        die "exec: $!";
    }
    my $out = do { local $/; <$fh> } // '';
    close $fh;
    my $rc = $? >> 8;
    open my $efh, '<', $err or die "$err: $!";
    return ($rc, $out, do { local $/; <$efh> } // '');
}

{
    my $name = "$data/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ\@2001-01-01";
    my ($rc, $out, $err) = respeval('--export', 'json', $name);
    is($rc, 0, 'respeval --export json') or diag($err);
    is($out, Response::Inventory::document('json', $name), 'prints the library\'s document');
    is($out, Response::Inventory::Export::json($name), '... as the module gives it');
    ($rc, $out, $err) = respeval('--export', 'sacpz', $name);
    is($rc, 0, 'respeval --export sacpz') or diag($err);
    s/^\* CREATED .*\n//m for $out, my $want = Response::Inventory::Export::sacpz($name);
    is($out, $want, 'prints the library\'s SAC pole-zero file');
    # A whole file as SAC PZ: one block per epoch.
    ($rc, $out, $err) = respeval('--export', 'sacpz', "$data/stationxml/IU_ANMO_BH.xml");
    is($rc, 0, 'respeval --export sacpz of a whole file') or diag($err);
    is(() = $out =~ /^CONSTANT /mg, 9, '... one block per epoch');
    ($rc, $out, $err) = respeval('--list', $name);
    ok($rc == 0 && $err !~ /loaded/, 'without --export the module is not loaded') or diag($err);
    for my $case (
        [[qw(--export xml), $name], 2, qr/--export must be json, sacpz, stationxml or resp, not 'xml'/],
        [['--export', 'json', "$data/stationxml/IU_ANMO_BH.xml"], 1,
         qr/holds one channel epoch.*\nrespeval: a JSON document holds one epoch: give FILE#SELECTOR/s],
        [['--export', 'json', '--fmin', 1, $name], 2, qr/--fmin does not apply to --export/],
        [['--export', 'json', '--stage', 1, $name], 2, qr/--stage does not apply to --export/],
        [['--export', 'json', '--format', 'csv', $name], 2, qr/--format does not apply to --export/],
        [['--export', 'sacpz', "$data/stationxml/issue3275.xml"], 1,
         qr/no SAC pole-zero file: a response list.*\nrespeval: --export json writes any epoch that loads\n\z/s],
        [['--export', 'json', "$data/none.json"], 1, qr/cannot open.*\nrespeval: check the file name/s],
    ) {
        my ($args, $want_rc, $want_err) = @$case;
        my ($rc, $out, $err) = respeval(@$args);
        ok($rc == $want_rc && $err =~ $want_err && $out eq '', "respeval @$args[0 .. $#$args - 1]: exit $want_rc")
            or diag("exit $rc\n$err");
    }
}

done_testing;
