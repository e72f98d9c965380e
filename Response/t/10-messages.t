# Argument-count, object and reference checks of every sub, with their
# exact messages.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(load_stages croaked);
use Response;

# [full name, parameter list] of every sub, in registration order.
my @table = map { [ split /\s*\|\s*/ ] } grep { /\S/ } split /\n/, <<'END';
Response::get_response_from_file | filename
PazPtr::DESTROY | object
PazPtr::poles | object
PazPtr::pole_errors | object
PazPtr::zeros | object
PazPtr::zero_errors | object
PazPtr::normalization | object
PazPtr::sort | object
IirPtr::DESTROY | object
IirPtr::poles | object
IirPtr::pole_errors | object
IirPtr::zeros | object
IirPtr::zero_errors | object
IirPtr::normalization | object
FirPtr::DESTROY | object
FirPtr::samplerate | object
FirPtr::decimation_factor | object
FirPtr::seed_decimation_offset | object
FirPtr::midpoint | object
FirPtr::numerator_coefficients | object
FirPtr::numerator_coefficient_errors | object
FirPtr::denominator_coefficients | object
FirPtr::denominator_coefficient_errors | object
FapPtr::DESTROY | object
FapPtr::frequencies | object
FapPtr::amplitudes | object
FapPtr::amplitude_errors | object
FapPtr::phases | object
FapPtr::phase_errors | object
Fap2Ptr::DESTROY | object
Fap2Ptr::frequencies | object
Fap2Ptr::amplitudes | object
Fap2Ptr::amplitude_errors_high | object
Fap2Ptr::amplitude_errors_low | object
Fap2Ptr::phases | object
Fap2Ptr::phase_errors_high | object
Fap2Ptr::phase_errors_low | object
Response_groupPtr::DESTROY | object
Response_groupPtr::sequence | object
Response_groupPtr::id | object
Response_groupPtr::description | object
Response_groupPtr::author | object
Response_groupPtr::apply | object
Response_groupPtr::params | object
Response_groupPtr::eval | object, frequency
ResponsePtr::DESTROY | object
ResponsePtr::filename | object
ResponsePtr::groups | object
ResponsePtr::eval | object, frequency
END
is(scalar @table, 49, 'table of every sub');

# Real handles of every class, from one file holding every stage kind.
my $r = load_stages(
    '{"type": "PAZ", "poles": [[-1, 0]], "zeros": []}',
    '{"type": "FAP", "frequencies": [1, 2], "amplitudes": [1, 1], "phases": [0, 0]}',
    '{"type": "FIR", "samplerate": 100, "numerator": [0.5, 0.5]}',
    '{"type": "IIR", "samplerate": 100, "poles": [[0.5, 0]], "zeros": []}',
    '{"type": "FAP2", "frequencies": [1, 2], "amplitudes": [1, 1], "phases": [0, 0]}',
);
my %handle = (ResponsePtr => $r);
for my $g ($r->groups) {
    $handle{Response_groupPtr} //= $g;
    my $p = $g->params;
    $handle{ ref $p } = $p;
}
is_deeply([ sort keys %handle ], [ sort qw(ResponsePtr Response_groupPtr PazPtr FapPtr FirPtr IirPtr Fap2Ptr) ],
    'a handle of every class');

sub call {
    my ($full, @args) = @_;
    no strict 'refs';
    return &{$full}(@args);
}

my $at = qr/ at \S+ line \d+\.\n\z/;

# ------------------------------------------------------------ usage error

for my $row (@table) {
    my ($full, $params) = @$row;
    my ($class) = $full =~ /^(\w+)::/;
    my $arity = 1 + ($params =~ tr/,//);
    my $obj = $handle{$class} // 'file.json';
    my @good = ($obj, (1.5) x ($arity - 1));
    for my $args ([ @good[ 0 .. $arity - 2 ] ], [ @good, 7 ], ($arity == 2 ? [] : ())) {
        my $err = croaked(sub { call($full, @$args) });
        like($err, qr/\AUsage: \Q$full($params)\E$at/, "$full with " . @$args . ' arguments: usage error');
    }
}
like(croaked(sub { Response->get_response_from_file('x.json') }),
    qr/\AUsage: Response::get_response_from_file\(filename\)$at/, 'get_response_from_file as a class method');

# ------------------------------------------------------------ type error

my @bad = (
    [ 'a plain number',     42 ],
    [ 'a plain string',     'PazPtr' ],
    [ 'undef',              undef ],
    [ 'an unblessed scalar ref', \(my $x = 0) ],
    [ 'an unblessed array ref',  [] ],
    [ 'an object of an unrelated class', bless({}, 'Unrelated') ],
);

for my $row (@table) {
    my ($full, $params) = @$row;
    next if $full =~ /::DESTROY$|^Response::/;
    my ($class) = $full =~ /^(\w+)::/;
    my @rest = $params =~ /,/ ? (1) : ();
    my @cases = (@bad, map { [ "a $_ handle", $handle{$_} ] } grep { $_ ne $class } sort keys %handle);
    for my $case (@cases) {
        my ($what, $obj) = @$case;
        my $err = croaked(sub { call($full, $obj, @rest) });
        like($err, qr/\A\Q$full: object is not of type $class\E$at/, "$full on $what: type error");
    }
}

# A class derived from Perl passes the check and reads the same record.
for my $row (@table) {
    my ($full, $params) = @$row;
    next if $full =~ /::DESTROY$|^Response::|::sort$/;
    my ($class, $method) = $full =~ /^(\w+)::(\w+)$/;
    my @rest = $params =~ /,/ ? (1.5) : ();
    my @want = call($full, $handle{$class}, @rest);
    no strict 'refs';
    @{"Derived::${class}::ISA"} = ($class);
    my $derived = bless \(my $a = ${ $handle{$class} }), "Derived::$class";
    my @got = call($full, $derived, @rest);
    # Handles compare by the address they carry.
    is_deeply([ map { ref ? $$_ : $_ } @got ], [ map { ref ? $$_ : $_ } @want ], "$full on a derived class");
}

# The frequency of eval is read before the object is checked.
{
    package CountingNumber;
    our $count = 0;
    use overload '0+' => sub { $count++; 1 }, fallback => 1;
}
for my $full ('ResponsePtr::eval', 'Response_groupPtr::eval') {
    local $CountingNumber::count = 0;
    my $freq = bless {}, 'CountingNumber';
    my $err = croaked(sub { call($full, 'not an object', $freq) });
    like($err, qr/\A\Q$full: object is not of type\E/, "$full: bad object with a counting frequency");
    is($CountingNumber::count, 1, "$full: the frequency was read first");
}

# ------------------------------------------------------------ DESTROY

for my $row (grep { $_->[0] =~ /::DESTROY$/ } @table) {
    my $full = $row->[0];
    for my $case ([ 'a number', 3 ], [ 'a string', 'x' ], [ 'undef', undef ]) {
        my ($what, $arg) = @$case;
        like(croaked(sub { call($full, $arg) }), qr/\A\Q$full: object is not a reference\E$at/,
            "$full on $what: reference error");
    }
    # Any reference passes, without a class test; nothing is returned.
    for my $case ([ 'an unblessed ref', \(my $n = 12) ], [ 'an array ref', [] ],
                  [ 'another class', bless(\(my $m = 0), 'Unrelated') ]) {
        my ($what, $arg) = @$case;
        my @out;
        # The referent's integer value is read (and dropped): an array warns.
        local $SIG{__WARN__} = sub { };
        my $err = croaked(sub { @out = call($full, $arg) });
        ok(!defined $err && !@out, "$full on $what: returns nothing") or diag($err);
    }
}

# Explicit DESTROY on a live handle frees nothing: the record stays readable.
PazPtr::DESTROY($handle{PazPtr});
ResponsePtr::DESTROY($r);
is_deeply([ $handle{PazPtr}->poles ], [ -1, 0 ], 'records survive an explicit DESTROY');
is(scalar(() = $r->groups), 5, 'the response survives an explicit DESTROY');

# Methods a class lacks fail as any missing method.
like(croaked(sub { $handle{IirPtr}->sort }), qr/\ACan't locate object method "sort" via package "IirPtr"/,
    'IirPtr has no sort');
like(croaked(sub { $handle{Fap2Ptr}->amplitude_errors }), qr/\ACan't locate object method "amplitude_errors"/,
    'Fap2Ptr has no amplitude_errors');
like(croaked(sub { $handle{FapPtr}->amplitude_errors_high }),
    qr/\ACan't locate object method "amplitude_errors_high"/, 'FapPtr has no amplitude_errors_high');

done_testing;
